// The JavaScript benchmark, the same on every engine: script.js read and
// compiled once in the program's global, run iterations times, then the
// report line and one more line: why the runs stopped, the last run's
// exception, or its result.
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "js_engine.h"
#include "js_lines.h"
#include "js_script.h"
#include "report.h"

// The result or exception as text, which the engine copies whole: a copy
// there is no memory for is text that cannot be made, not the process's end.
static JsText LastText(JsText (*last)(std::string*), std::string* text) {
  try {
    return last(text);
  } catch (const std::bad_alloc&) {
    std::string().swap(*text);
    return JsText::kUnconvertible;
  }
}

// The last run's (or the compile's) exception as the run's last line.
static void PrintLastException() {
  std::string text;
  if (LastText(JsLastException, &text) == JsText::kText) {
    PrintJsException(text);
  } else {
    PrintJsExceptionUnconvertible();
  }
}

void RunJsBenchmark(int iterations) {
  size_t length = 0;
  char* text = ReadJsScript(&length);
  bool ready = text != NULL && StartJsEngine() && JsOpenGlobal(JsGlobals::kProgram);
  if (!ready) {
    free(text);
    PrintUnableToExecute();
    return;
  }
  bool compiled = JsCompileScript(text, length, kJsScriptName);
  free(text);
  if (!compiled) {
    PrintLastException();
    JsCloseGlobal();
    return;
  }

  const std::string label = std::string(kJsEngineName) + " total execution time:";
  int64_t threw = 0;
  boost::posix_time::ptime start = TakeTime();
  JsRunScript(iterations, &threw);
  boost::posix_time::ptime end = TakeTime();
  ReportElapsed(label.c_str(), start, end);

  JsStop stop = JsRunsStopped();
  std::string result;
  if (stop != JsStop::kNone) {
    PrintJsException(JsStopLine(stop));
  } else {
    switch (LastText(JsLastResult, &result)) {
      case JsText::kNone: break;
      case JsText::kText: PrintJsResult(result); break;
      case JsText::kUnconvertible: PrintJsResultUnconvertible(); break;
      case JsText::kThrew: PrintLastException(); break;
    }
  }
  JsCloseGlobal();
}
