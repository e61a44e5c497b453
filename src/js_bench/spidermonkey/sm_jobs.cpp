// SpiderMonkey's promise jobs and off-thread results, taken as V8 takes its
// microtasks in this program: queued during a run, run when the run returns.
#include <atomic>
#include <mutex>
#include <vector>

#include <js/AllocPolicy.h>
#include <js/CallAndConstruct.h>
#include <js/Exception.h>
#include <js/GCAPI.h>
#include <js/GCVector.h>
#include <js/Promise.h>
#include <js/RootingAPI.h>
#include <js/ValueArray.h>

#include "sm_internal.h"

std::atomic<bool> g_sm_after_run{false};

using SmJobVector = JS::GCVector<JSObject*, 0, js::SystemAllocPolicy>;
static JS::PersistentRooted<SmJobVector>* g_jobs = nullptr;

// Finished off-thread work (wasm compilations) handed over by helper threads;
// refused once the shutdown began, as SpiderMonkey asks.
static std::mutex g_dispatched_lock;
static std::vector<JS::Dispatchable*> g_dispatched;
static bool g_refuse_dispatch = false;

namespace {
// The queue SpiderMonkey puts promise jobs in. Its own runJobs is called only
// by the debugger, which this program does not use.
class SmJobQueue : public JS::JobQueue {
 public:
  JSObject* getIncumbentGlobal(JSContext* cx) override { return JS::CurrentGlobalOrNull(cx); }

  bool enqueuePromiseJob(JSContext* cx, JS::HandleObject, JS::HandleObject job, JS::HandleObject,
                         JS::HandleObject) override {
    if (!g_jobs->append(job)) {
      JS_ReportOutOfMemory(cx);
      return false;
    }
    JS::JobQueueMayNotBeEmpty(cx);
    g_sm_after_run.store(true, std::memory_order_relaxed);
    return true;
  }

  void runJobs(JSContext* cx) override {
    bool ok = true;
    RunSmJobs(cx, &ok);
  }

  bool empty() const override { return g_jobs->empty(); }

 private:
  js::UniquePtr<SavedJobQueue> saveJobQueue(JSContext*) override {
    return js::MakeUnique<SavedJobQueue>();
  }
};
}  // namespace

static SmJobQueue* g_job_queue = nullptr;

// Called on any thread.
static bool SmDispatchToEventLoop(void*, JS::Dispatchable* dispatchable) {
  std::lock_guard<std::mutex> lock(g_dispatched_lock);
  if (g_refuse_dispatch) return false;
  g_dispatched.push_back(dispatchable);
  g_sm_after_run.store(true, std::memory_order_relaxed);
  return true;
}

// Runs each with ShuttingDown: SpiderMonkey lets it go without settling its
// promise.
static void DropDispatched(JSContext* cx) {
  std::vector<JS::Dispatchable*> taken;
  {
    std::lock_guard<std::mutex> lock(g_dispatched_lock);
    taken.swap(g_dispatched);
  }
  for (JS::Dispatchable* d : taken) d->run(cx, JS::Dispatchable::ShuttingDown);
}

// A collection does not call back, and stops nothing: the targets it finds
// kept are let go after the run.
static void SmCleanupFinalizationRegistry(JSFunction*, JSObject*, void*) {}

void InstallSmJobQueue(JSContext* cx) {
  g_jobs = new JS::PersistentRooted<SmJobVector>(cx);
  g_job_queue = new SmJobQueue;
  JS::SetJobQueue(cx, g_job_queue);
  JS::InitDispatchToEventLoop(cx, SmDispatchToEventLoop, nullptr);
  JS::SetHostCleanupFinalizationRegistryCallback(cx, SmCleanupFinalizationRegistry, nullptr);
}

void DropSmJobs() {
  if (g_jobs != nullptr) g_jobs->clear();
}

void RemoveSmJobQueue(JSContext* cx) {
  {
    std::lock_guard<std::mutex> lock(g_dispatched_lock);
    g_refuse_dispatch = true;
  }
  DropDispatched(cx);
  delete g_jobs;
  g_jobs = nullptr;
}

void DeleteSmJobQueue() {
  delete g_job_queue;
  g_job_queue = nullptr;
}

// Jobs run that the queue may hold before it lets go of them; and it does
// once they are at least half of it, so that a chain of jobs, each queueing
// the next, holds no more than this, and letting go costs a job no more
// than one move.
constexpr size_t kRunJobsKept = 1024;

void RunSmJobs(JSContext* cx, bool* ok) {
  JS::RootedValue exception(cx);
  bool threw = !*ok && JS_GetPendingException(cx, &exception);
  JS_ClearPendingException(cx);
  JS::RootedObject job(cx);
  JS::RootedValue ignored(cx);
  // A job may queue more; they run in this same loop.
  for (size_t next = 0; next < g_jobs->length(); ++next) {
    if (next >= kRunJobsKept && 2 * next >= g_jobs->length()) {
      g_jobs->erase(g_jobs->begin(), g_jobs->begin() + next);
      next = 0;
    }
    job = (*g_jobs)[next];
    if (next + 1 == g_jobs->length()) JS::JobQueueIsEmpty(cx);
    JSAutoRealm realm(cx, job);
    if (JS::Call(cx, JS::UndefinedHandleValue, job, JS::HandleValueArray::empty(), &ignored)) {
      continue;
    }
    if (JS_IsExceptionPending(cx)) {
      JS_ClearPendingException(cx);
      continue;
    }
    // Ended by the interrupt callback: so is the run.
    g_jobs->clear();
    threw = false;
    *ok = false;
    break;
  }
  g_jobs->clear();
  g_sm_after_run.store(false, std::memory_order_relaxed);
  DropDispatched(cx);
  JS::ClearKeptObjects(cx);
  if (threw) JS_SetPendingException(cx, exception);
}
