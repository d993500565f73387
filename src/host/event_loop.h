#pragma once
// One thread that waits for everything outside the program at once:
// descriptors that turn ready, timers that fall due, and work that other
// threads hand over. A program keeps one and lets each thing it serves (a
// line, a socket, a log, a terminal) register here instead of giving it a
// thread of its own, so a key costs one wake-up of one thread.
//
// The contract, which the rest relies on:
// - Everything registered runs on the loop's thread, one call at a time.
//   A handler must not block: it reads and writes what is ready and
//   returns. It may register, change and drop watches and timers itself.
// - Watch, Change and Forget belong to the loop's thread (or to any thread
//   while the loop is not running). Another thread that must change what is
//   watched runs the change on the loop with Call, which waits for it.
// - At, Cancel, Post and Poke may be called from any thread at any time.
//   Cancel does not wait for a timer that is running already.
// - After Forget(source) returns on the loop's thread, nothing of that
//   source is called again: not a readiness of this turn, not a poke.
// - A handler that throws (the host refused memory) is told to the failure
//   handler, on the loop's thread, and the loop goes on; without one the
//   program ends as an uncaught exception ends it.

#include <sys/epoll.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace host {

class EventLoop {
 public:
  class Source {
   public:
    virtual ~Source() = default;
    // fd watched by this source is ready: EPOLLIN, EPOLLOUT, EPOLLRDHUP,
    // EPOLLHUP, EPOLLERR as epoll reports them.
    virtual void Ready(int fd, uint32_t events) {
      (void)fd;
      (void)events;
    }
    // Another thread changed something this source waits on (Poke).
    virtual void Poked() {}

   private:
    friend class EventLoop;
    std::atomic<bool> poked_{false};
  };

  using TimerId = uint64_t;
  using Work = std::function<void()>;

  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Whether the loop could be made (an epoll and an eventfd); why not.
  bool Ok() const { return epoll_ >= 0 && wake_ >= 0; }
  const std::string& Failure() const { return failure_; }

  // Runs the loop on a thread of its own until Stop. false with why set
  // when no thread can be had.
  bool Start(std::string& why);
  // Ends the loop and joins its thread; not from the loop's thread. What is
  // posted and not yet run is run here, on the caller's thread.
  void Stop();
  bool Running() const { return running_.load(std::memory_order_acquire); }
  bool OnLoopThread() const;

  // ---- descriptors (the loop's thread, see above)
  bool Watch(int fd, uint32_t events, Source* source);
  bool Change(int fd, uint32_t events);
  void Unwatch(int fd);
  // Every descriptor and poke of source, gone.
  void Forget(Source* source);

  // ---- from any thread
  // Runs work at the monotonic time atMicros (MonotonicMicros) or later.
  TimerId At(uint64_t atMicros, Work work);
  void Cancel(TimerId id);
  // Runs work on the loop's next turn.
  void Post(Work work);
  // Runs work on the loop and waits until it has run (at once when called
  // on the loop's thread or while the loop is not running).
  void Call(const Work& work);
  // source->Poked() on the loop's next turn; pokes before it come as one.
  void Poke(Source* source);

  static uint64_t MonotonicMicros();

  // Told what a handler threw; must not throw itself. Set before Start.
  using FailureHandler = void (*)(void* context, const std::exception& failure);
  void SetFailureHandler(FailureHandler handler, void* context) {
    failureHandler_ = handler;
    failureContext_ = context;
  }

 private:
  struct Watched {
    int fd;
    Source* source;
  };
  struct Timer {
    TimerId id;
    Work work;
  };

  void Run();
  void Turn();
  void Wake();
  int TimeoutMillis();
  void RunPosted();
  void RunPokes();
  void RunDueTimers();
  // Runs call, telling the failure handler what it throws.
  template <class Fn>
  void Guarded(Fn&& call);

  int epoll_ = -1;
  int wake_ = -1;  // an eventfd
  std::string failure_;
  FailureHandler failureHandler_ = nullptr;
  void* failureContext_ = nullptr;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> woken_{false};  // a wake is on its way: no second write needed
  // Set by the loop's thread itself; another thread never finds its own id here.
  std::atomic<std::thread::id> loopThread_{};

  // The loop's thread's own (or any thread's while the loop is not running).
  std::vector<Watched> watched_;
  std::vector<Source*> pokeBatch_;  // the pokes being run this turn

  std::mutex mutex_;
  // ---- guarded by mutex_
  std::multimap<uint64_t, Timer> timers_;
  TimerId nextTimer_ = 1;
  std::vector<Work> posted_;
  std::vector<Source*> poked_;
};

}  // namespace host
