#pragma once
// The operator's console served to thkestrv-monitor on a Unix socket: the
// 80 x 25 screen goes out to every monitor attached, and the keys of the one
// that holds the keyboard come back as the operator's keyboard (Shift-F1
// reads 0, 84 as from the local keys). The host's event loop does all the
// socket work; the door's flow only marks the screen changed, and not even
// that while no monitor is attached.
//
// Each monitor has at most QueueBytes queued: one that stops reading misses
// screens and gets the whole screen again once it has caught up, so it
// never slows the visit. Only the door's own user and root may attach (the
// socket is 0600 and each peer's credentials are checked). The first monitor
// to type holds the keyboard until it detaches; the others watch.
//
// The socket is THKESTRV.MON in the node directory or, when that cannot
// hold one, PID.mon in the runtime directory, where every door also leaves
// PID.door, a link to its socket, for thkestrv-monitor --list. Both go when
// the door ends, on every way out but SIGKILL; the next door on the node
// clears what a killed one left.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/monitor_protocol.h"
#include "host/event_loop.h"
#include "pc/host/host_calls.h"
#include "pc/screen/front_end.h"

namespace pc {

class MonitorFrontEnd final : public FrontEnd,
                              public VisitObserver,
                              private host::EventLoop::Source {
 public:
  struct Place {
    std::string nodeDirectory;     // absolute; the process's current directory
    std::string runtimeDirectory;  // common::monitor::RuntimeDirectory
  };
  // This process's: its current directory, and this user's runtime directory.
  static Place ThisProcess();
  static constexpr std::size_t QueueBytes = 64 * 1024;
  static constexpr std::size_t MaxMonitors = 16;
  static constexpr uint64_t FrameMicros = 10'000;

  // A console for monitors served on loop, which must outlive Stop. It
  // serves nobody until Serve.
  explicit MonitorFrontEnd(host::EventLoop& loop);
  // Opens the socket on the loop, beside the visit, so the door's start
  // never waits for it, and serves it from then on. tell gets one line for
  // standard error when the socket is not where a sysop looks first, or
  // when there is none; on the loop's thread.
  void Serve(const Place& place, std::function<void(std::string_view)> tell);
  ~MonitorFrontEnd() override;

  const std::string& SocketPath() const { return socketPath_; }

  void Attached(Crt& crt) override;
  void Detached() override;
  void ScreenChanged() override;
  void Beep() override;
  void Stop() override;

  void VisitChanged(const VisitSummary& summary) override;
  // Told to the monitors as the door ends.
  void SetExitCode(int code) { exitCode_.store(code, std::memory_order_relaxed); }

 private:
  struct Client;
  bool Listen(const Place& place, std::string& notice);
  void Wake();
  // ---- on the loop's thread
  void Ready(int fd, uint32_t events) override;
  void Poked() override { Serve(); }
  void Serve();
  void Rearm();
  void AcceptAll();
  void Admit(int fd);
  void ReadFrom(Client& c);
  void OnFrame(Client& c, common::monitor::Type type, std::string_view payload);
  void OfferKeys(Client& c);
  void TellKeyboard(Client& c);
  void Flush(Client& c);
  void SendScreen();
  void SendWholeScreen(Client& c);
  void Drop(Client& c);
  void SayGoodbye();
  void RemoveFiles();
  static void RemoveFilesFromSignal(void* self);

  host::EventLoop& loop_;
  int listenFd_ = -1;
  std::string socketPath_, entryPath_;
  char socketPathC_[4096] = {}, entryPathC_[4096] = {};  // for the signal handler
  uint32_t pid_ = 0;

  std::mutex crtMutex_;  // held while the server uses crt_, so detaching waits for it
  Crt* crt_ = nullptr;

  std::atomic<std::size_t> clientCount_{0};
  std::atomic<bool> dirty_{false}, stopping_{false};
  std::atomic<int> beeps_{0};
  std::atomic<int> exitCode_{-1};

  std::mutex visitMutex_;
  common::monitor::VisitInfo visit_;  // guarded by visitMutex_
  bool visitChanged_ = false;         // guarded by visitMutex_

  // The loop's thread's own.
  std::vector<std::unique_ptr<Client>> clients_;
  uint64_t nextId_ = 1, owner_ = 0;
  uint64_t lastFrame_ = 0;
  bool framePending_ = false;
  uint64_t timerAt_ = 0;  // when the armed timer looks again, 0 for none
  host::EventLoop::TimerId timer_ = 0;
  bool serving_ = false;  // the main flow's: Serve was called
};

}  // namespace pc
