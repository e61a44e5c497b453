// The rows other files add to a group (engine_rows.h).
#include <map>
#include <vector>

#include "engine_rows.h"

std::vector<void (*)()>& AddedRows(const RowGroup& group) {
  static std::map<const RowGroup*, std::vector<void (*)()>> rows;
  return rows[&group];
}
