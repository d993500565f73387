#include "host/event_loop.h"

#include <errno.h>
#include <sys/eventfd.h>
#include <time.h>

#include <algorithm>
#include <cstring>

#include "host/system_calls.h"

namespace host {

namespace {

constexpr int MaxEvents = 32;

}  // namespace

uint64_t EventLoop::MonotonicMicros() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
}

EventLoop::EventLoop() {
  epoll_ = sys::EpollCreate(EPOLL_CLOEXEC);
  wake_ = sys::EventFd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (epoll_ < 0 || wake_ < 0) {
    failure_ = std::string("cannot make the event loop: ") + std::strerror(errno);
    return;
  }
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = wake_;
  if (sys::EpollControl(epoll_, EPOLL_CTL_ADD, wake_, &event) != 0) {
    failure_ = std::string("cannot make the event loop: ") + std::strerror(errno);
    sys::Close(wake_);
    wake_ = -1;
  }
}

EventLoop::~EventLoop() {
  Stop();
  if (wake_ >= 0) sys::Close(wake_);
  if (epoll_ >= 0) sys::Close(epoll_);
}

bool EventLoop::Start(std::string& why) {
  if (!Ok()) {
    why = failure_;
    return false;
  }
  if (running_.load()) return true;
  stopping_.store(false);
  running_.store(true, std::memory_order_release);
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error& e) {
    running_.store(false);
    why = std::string("cannot start the event loop's thread: ") + e.what();
    return false;
  }
  return true;
}

void EventLoop::Stop() {
  if (thread_.joinable()) {
    stopping_.store(true);
    Wake();
    thread_.join();
  }
  running_.store(false, std::memory_order_release);
  loopThread_.store(std::thread::id{}, std::memory_order_relaxed);
  // Work handed over for a loop that has ended is done here: a caller of
  // Call must not wait for ever.
  RunPosted();
}

bool EventLoop::OnLoopThread() const {
  return std::this_thread::get_id() == loopThread_.load(std::memory_order_relaxed);
}

// ---- descriptors

bool EventLoop::Watch(int fd, uint32_t events, Source* source) {
  epoll_event event{};
  event.events = events;
  event.data.fd = fd;
  if (sys::EpollControl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) return false;
  watched_.push_back(Watched{fd, source});
  return true;
}

bool EventLoop::Change(int fd, uint32_t events) {
  epoll_event event{};
  event.events = events;
  event.data.fd = fd;
  return sys::EpollControl(epoll_, EPOLL_CTL_MOD, fd, &event) == 0;
}

void EventLoop::Unwatch(int fd) {
  auto it =
      std::find_if(watched_.begin(), watched_.end(), [fd](const Watched& w) { return w.fd == fd; });
  if (it == watched_.end()) return;
  sys::EpollControl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
  watched_.erase(it);
}

void EventLoop::Forget(Source* source) {
  for (auto it = watched_.begin(); it != watched_.end();) {
    if (it->source == source) {
      sys::EpollControl(epoll_, EPOLL_CTL_DEL, it->fd, nullptr);
      it = watched_.erase(it);
    } else {
      ++it;
    }
  }
  std::replace(pokeBatch_.begin(), pokeBatch_.end(), source, static_cast<Source*>(nullptr));
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase(poked_, source);
  source->poked_.store(false);
}

// ---- from any thread

EventLoop::TimerId EventLoop::At(uint64_t atMicros, Work work) {
  TimerId id;
  bool first;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    id = nextTimer_++;
    auto it = timers_.emplace(atMicros, Timer{id, std::move(work)});
    first = it == timers_.begin();
  }
  // An earlier time than the loop is waiting for: it must look again.
  if (first && !OnLoopThread()) Wake();
  return id;
}

void EventLoop::Cancel(TimerId id) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->second.id == id) {
      timers_.erase(it);
      return;
    }
  }
}

void EventLoop::Post(Work work) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_.push_back(std::move(work));
  }
  if (!OnLoopThread()) Wake();
}

void EventLoop::Call(const Work& work) {
  if (OnLoopThread() || !running_.load(std::memory_order_acquire)) {
    work();
    return;
  }
  std::mutex doneMutex;
  std::condition_variable doneChanged;
  bool done = false;
  Post([&] {
    work();
    std::lock_guard<std::mutex> lock(doneMutex);
    done = true;
    doneChanged.notify_one();
  });
  std::unique_lock<std::mutex> lock(doneMutex);
  doneChanged.wait(lock, [&] { return done; });
}

void EventLoop::Poke(Source* source) {
  if (source->poked_.exchange(true, std::memory_order_acq_rel)) return;  // one on its way
  {
    std::lock_guard<std::mutex> lock(mutex_);
    poked_.push_back(source);
  }
  if (!OnLoopThread()) Wake();
}

// One write to the eventfd however many wakes come before the loop looks.
void EventLoop::Wake() {
  if (woken_.exchange(true, std::memory_order_acq_rel)) return;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = sys::Write(wake_, &one, sizeof one);
}

// ---- the loop

template <class Fn>
void EventLoop::Guarded(Fn&& call) {
  if (failureHandler_ == nullptr) {
    call();
    return;
  }
  try {
    call();
  } catch (const std::exception& failure) {
    failureHandler_(failureContext_, failure);
  }
}

void EventLoop::Run() {
  loopThread_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  while (!stopping_.load(std::memory_order_acquire)) Turn();
}

void EventLoop::Turn() {
  epoll_event events[MaxEvents];
  const int ready = sys::EpollWait(epoll_, events, MaxEvents, TimeoutMillis());
  if (ready < 0 && errno != EINTR) {
    // Nothing sensible is left to wait on; without a pause this would spin.
    sys::Sleep({.tv_sec = 0, .tv_nsec = 1'000'000});
    return;
  }
  bool wakeSeen = false;
  for (int i = 0; i < ready; ++i) {
    const int fd = events[i].data.fd;
    if (fd == wake_) {
      wakeSeen = true;
      continue;
    }
    // Looked up now, not kept from the wait: a handler earlier in this turn
    // may have dropped the watch.
    auto it = std::find_if(watched_.begin(), watched_.end(),
                           [fd](const Watched& w) { return w.fd == fd; });
    if (it != watched_.end()) {
      Source* source = it->source;
      const uint32_t ready = events[i].events;
      Guarded([&] { source->Ready(fd, ready); });
    }
  }
  if (wakeSeen) {
    // Drained first, cleared second, the work looked at last: a wake in
    // between handed its work over before it woke, so the look below finds
    // it; a wake after the clear writes again.
    uint64_t count;
    [[maybe_unused]] ssize_t n = sys::Read(wake_, &count, sizeof count);
    woken_.store(false, std::memory_order_release);
  }
  RunPosted();
  RunPokes();
  RunDueTimers();
}

int EventLoop::TimeoutMillis() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!posted_.empty() || !poked_.empty()) return 0;
  if (timers_.empty()) return -1;
  const uint64_t due = timers_.begin()->first, now = MonotonicMicros();
  if (due <= now) return 0;
  // Rounded up: a timer must not be found early and waited for again.
  return static_cast<int>(std::min<uint64_t>((due - now + 999) / 1000, 60'000));
}

void EventLoop::RunPosted() {
  std::vector<Work> work;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    work.swap(posted_);
  }
  for (Work& w : work) Guarded(w);
}

void EventLoop::RunPokes() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pokeBatch_.swap(poked_);
    // Cleared under the lock: a poke from now on comes in the next batch.
    for (Source* s : pokeBatch_) s->poked_.store(false, std::memory_order_release);
  }
  // By index: a handler may forget a source later in the batch (Forget
  // blanks it here).
  for (std::size_t i = 0; i < pokeBatch_.size(); ++i) {
    if (Source* s = pokeBatch_[i]) Guarded([s] { s->Poked(); });
  }
  pokeBatch_.clear();
}

void EventLoop::RunDueTimers() {
  for (;;) {
    Work work;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (timers_.empty() || timers_.begin()->first > MonotonicMicros()) return;
      work = std::move(timers_.begin()->second.work);
      timers_.erase(timers_.begin());
    }
    Guarded(work);
  }
}

}  // namespace host
