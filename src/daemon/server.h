#pragma once
// The serving half of the daemon: the accept loop, which gives every connection a
// coroutine of its own, and the shutdown watcher, which closes the listener when the
// shutdown context ends.
//
// Threading: both run as coroutines on the one event-loop thread.

#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>
#include <sys/types.h>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/context.h"
#include "daemon/dispatcher.h"

namespace vorn::daemon {

// How long the accept loop pauses after a failure: a few milliseconds at first,
// doubling with each failure in a row up to about a second, and back to the start
// after a success. Without the pause a process out of file descriptors would spin on
// accept and flood the log.
class AcceptBackoff {
 public:
  static constexpr std::chrono::milliseconds kFirst{5};
  static constexpr std::chrono::milliseconds kLongest{1000};

  // The pause before the next attempt, and one step longer for the failure after it.
  std::chrono::milliseconds Next();
  void Reset() { next_ = kFirst; }

 private:
  std::chrono::milliseconds next_ = kFirst;
};

using LogFunction = std::function<void(std::string_view)>;

using Listener = asio::local::stream_protocol::acceptor;

// Accepts until the listener is closed or the shutdown context ends, starting
// handleConn for each connection without waiting for it; each connection holds a share
// of the dispatcher. Other failures are logged ("accept error: REASON") and retried
// after the backoff's pause.
asio::awaitable<void> acceptLoop(Context::Ptr shutdown, std::shared_ptr<Listener> listener,
                                 std::shared_ptr<Dispatcher> dispatcher, LogFunction log);

// The file a listener made at its path, so that shutdown removes that file and not
// one that a later daemon has put at the same path meanwhile.
struct SocketFile {
  std::string path;
  bool has_file = false;  // false for an abstract socket
  dev_t device = 0;
  ino_t inode = 0;
};

// Records the socket file now at `path` (right after listening on it).
SocketFile RecordSocketFile(const std::string& path);

// Removes the file if it is still the one recorded; harmless when it is gone.
void RemoveSocketFile(const SocketFile& file);

// Waits for the shutdown context to end, then removes the socket file before closing
// the listener, so the file is gone by the time the accept loop wakes. It runs
// detached and holds its share of the listener.
asio::awaitable<void> shutdownWatcher(Context::Ptr shutdown, std::shared_ptr<Listener> listener,
                                      SocketFile socket_file);

}  // namespace vorn::daemon
