// SPDX-License-Identifier: Apache-2.0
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
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "common/context.h"
#include "daemon/connection.h"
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

// What the accept loop lets its connections take.
struct ConnectionLimits {
  std::size_t max_connections = 1024;
  std::chrono::milliseconds line_timeout = kDefaultLineTimeout;
};

// The connections being served, and when memory goes back to the system: once their
// number has fallen to half of its peak since the last time (and by at least
// kTrimAfter), the allocator's free memory is returned (malloc_trim), so that a burst
// of clients does not leave its memory resident.
class ConnectionCount {
 public:
  static constexpr std::size_t kTrimAfter = 64;

  std::size_t live() const { return live_; }
  void Add();
  // True when this release gave memory back.
  bool Release();

 private:
  std::size_t live_ = 0;
  std::size_t peak_ = 0;  // since the last trim
};

using Listener = asio::local::stream_protocol::acceptor;

// Accepts until the listener is closed or the shutdown context ends, starting
// handleConn for each connection without waiting for it; each connection holds a share
// of the dispatcher. Other failures are logged ("accept error: REASON") and retried
// after the backoff's pause. A connection over `limits.max_connections` is accepted and
// closed at once, so that it costs no more than its descriptor for a moment; one line
// is logged for each burst of them (a burst ends when a connection is served again).
asio::awaitable<void> acceptLoop(Context::Ptr shutdown, std::shared_ptr<Listener> listener,
                                 std::shared_ptr<Dispatcher> dispatcher, LogFunction log,
                                 ConnectionLimits limits = {});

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
