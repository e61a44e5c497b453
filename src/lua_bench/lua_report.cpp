// Reporting a failed iteration on stderr: the message handler that adds the
// traceback, the report itself, and Lua 5.4's warnings, which carry a
// finalizer's error. What a failure is followed by is lua_failure.cpp's.
#include <cstdio>
#include <cstring>

#include "host_state.h"
#include "lua_compat.h"
#include "lua_internal.h"

// Writes the bytes of text, a zero byte as a space.
static void WriteText(FILE* out, const char* text, size_t length) {
  while (length > 0) {
    const char* zero = static_cast<const char*>(memchr(text, '\0', length));
    size_t n = zero == NULL ? length : static_cast<size_t>(zero - text);
    fwrite(text, 1, n, out);
    if (zero == NULL) break;
    fputc(' ', out);
    text += n + 1;
    length -= n + 1;
  }
}

int64_t g_lua_reports = 0;

void WriteLuaReport(const char* msg, size_t length) {
  ++g_lua_reports;
  fprintf(stderr, "%s: ", kProgramName);
  WriteText(stderr, msg, length);
  fputc('\n', stderr);
  fflush(stderr);
}

#if LUA_VERSION_NUM >= 504
// Lua 5.4 turns an error in a finalizer into a warning, "error in __gc (...)",
// and so do scripts that call warn. Reported as the other engines report a
// finalizer's error. A message may come in pieces; a message of one piece
// starting with '@' is a control message: "@off" and "@on" switch reports
// off and on (a script's own choice), and others are ignored, as Lua's own
// function does. A piece that continues a message, or is continued, is text.
void LuaWarning(void* ud, const char* piece, int continues) {
  LuaHostData* data = static_cast<LuaHostData*>(ud);
  if (!data->warning_continues) {
    if (!continues && piece[0] == '@') {
      if (strcmp(piece, "@off") == 0) data->warnings_off = true;
      if (strcmp(piece, "@on") == 0) data->warnings_off = false;
      return;
    }
    if (!data->warnings_off) fprintf(stderr, "%s: ", kProgramName);
  }
  data->warning_continues = continues != 0;
  if (data->warnings_off) return;
  WriteText(stderr, piece, strlen(piece));
  if (!continues) {
    fputc('\n', stderr);
    fflush(stderr);
  }
}
#endif

int ErrorTraceback(lua_State* L) {
  // stack: error
  // A nil error value is no report and stays nil: Lua 5.4's debug.traceback
  // would make a traceback of it.
  if (lua_isnil(L, 1)) return 1;
  // A script may have removed or replaced debug, or given the globals a
  // metatable: the lookups are raw, and without a traceback function the
  // message goes as it is.
  RawGetGlobal(L, "debug");  // stack: error debug
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    return 1;
  }
  lua_pushliteral(L, "traceback");
  lua_rawget(L, -2);  // stack: error debug traceback
  if (!lua_isfunction(L, -1)) {
    lua_pop(L, 2);
    return 1;
  }
  lua_pushvalue(L, 1);
  lua_pushinteger(L, 2);  // start above this handler
  // stack: error debug traceback error 2
  lua_call(L, 2, 1);  // stack: error debug message
  return 1;
}

void ReportLuaError(lua_State* L) {
  // stack: ... error
  if (lua_isnil(L, -1)) return;  // nothing to say; the nil stays
  // lua_tostring would turn a number into a string in place, which allocates
  // and may run a finalizer; written here as Lua writes it instead.
  char number[64];
  const char* msg;
  size_t length;
  if (lua_type(L, -1) == LUA_TSTRING) {
    msg = lua_tolstring(L, -1, &length);
  } else if (lua_type(L, -1) == LUA_TNUMBER) {
    FormatLuaNumber(L, -1, number, sizeof number);
    msg = number;
    length = strlen(number);
  } else {
    msg = "(error object is not a string)";
    length = strlen(msg);
  }
  WriteLuaReport(msg, length);
  lua_pop(L, 1);  // stack: ...
}
