// SPDX-License-Identifier: Apache-2.0
#include "hci/btsnoop.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/system_error.h"
#include "hci/packets.h"

namespace vorn::hci {
namespace {

// Writes HCI packets to a btsnoop file as they pass through a transport. The wrapping transport
// stamps a packet with its direction and the current time and hands it to the writer, which
// encodes it as one buffer and appends that to its descriptor. Open has to come first: it is what
// makes sure a matching header stands at the front of the file. The writer owns the descriptor
// from then until it is destroyed.
constexpr std::array<std::uint8_t, 8> kMagic = {'b', 't', 's', 'n', 'o', 'o', 'p', 0};
constexpr std::uint32_t kVersion = 1;
constexpr std::uint32_t kDatalinkH4 = 1002;
// The 8 magic bytes plus two 32-bit fields. It must stay equal to the length of EncodeHeader's
// result, or Open would refuse its own files.
constexpr std::size_t kHeaderSize = 16;
// Microseconds from midnight, 1 January of year 0 to the Unix epoch.
constexpr std::int64_t kEpochOffsetMicros = 0x00dcddb30f2f8000LL;

// Most significant byte first, whatever the host's byte order: 1002 (0x3EA) goes out as 00 00 03
// EA.
void Be32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void Be64(Bytes& out, std::uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Carries on after a short write from the first byte not yet written and retries when a signal
// interrupts. A write that returns 0 counts as failure, so the loop can't spin without progress.
bool WriteAll(int fd, const Bytes& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// GCC 12 mistakes the destruction of a vector held in this coroutine's frame for a
// free of the frame itself (-Wfree-nonheap-object); the code is sound.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
class CapturingTransport : public Transport {
 public:
  CapturingTransport(std::unique_ptr<Transport> inner, std::unique_ptr<BtsnoopWriter> capture)
      : inner_(std::move(inner)), capture_(std::move(capture)) {}

  asio::awaitable<Result<Bytes>> Read() override {
    auto packet = co_await inner_->Read();
    // Only a successful read is recorded; an error goes to the caller unchanged and leaves no
    // trace in the capture.
    if (packet) RecordReceived(*packet);
    co_return packet;
  }
  asio::awaitable<Result<void>> Write(ByteView packet) override {
    // Recorded before the write is awaited, so that a command stands ahead of its answer in the
    // file even if the reader runs first. A packet whose write then fails is therefore in the
    // capture too.
    capture_->Record(packet, false, std::chrono::system_clock::now());
    auto wrote = co_await inner_->Write(packet);
    co_return wrote;
  }
  void Close() override { inner_->Close(); }

 private:
  void RecordReceived(const Bytes& packet) {
    capture_->Record(packet, true, std::chrono::system_clock::now());
  }

  std::unique_ptr<Transport> inner_;
  std::unique_ptr<BtsnoopWriter> capture_;
};
#pragma GCC diagnostic pop

}  // namespace

Bytes BtsnoopWriter::EncodeHeader() {
  Bytes out(kMagic.begin(), kMagic.end());
  Be32(out, kVersion);
  Be32(out, kDatalinkH4);
  return out;
}

Bytes BtsnoopWriter::EncodeRecord(ByteView h4_packet, bool received,
                                  std::chrono::system_clock::time_point when) {
  // Flags: bit 0 set for received, bit 1 set for commands and events.
  std::uint32_t flags = received ? 1 : 0;
  // The size test protects the look at the indicator byte. A received event gets flags 3, a sent
  // command 2, received ACL data 1 and sent ACL data 0.
  if (!h4_packet.empty() &&
      (h4_packet[0] == kCommandPacket || h4_packet[0] == kEventPacket)) {
    flags |= 2;
  }
  auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
  Bytes out;
  // Four 32-bit fields and the 64-bit timestamp make 24 bytes ahead of the packet, so a 4-byte
  // command becomes a 28-byte record.
  out.reserve(24 + h4_packet.size());
  Be32(out, static_cast<std::uint32_t>(h4_packet.size()));  // original length
  Be32(out, static_cast<std::uint32_t>(h4_packet.size()));  // included length
  Be32(out, flags);
  Be32(out, 0);  // cumulative drops
  Be64(out, static_cast<std::uint64_t>(micros + kEpochOffsetMicros));
  out.insert(out.end(), h4_packet.begin(), h4_packet.end());
  return out;
}

Result<std::unique_ptr<BtsnoopWriter>> BtsnoopWriter::Open(const std::string& path) {
  // Read access is needed to check an existing header below; O_APPEND puts each write at the
  // current end of the file.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return Fail("btsnoop: can't open " + path + ": " + SystemErrorText(errno));
  // The writer takes the descriptor before the checks, so every failure return below closes it.
  // Plain `new` is used because make_unique can't reach the private constructor.
  std::unique_ptr<BtsnoopWriter> writer(new BtsnoopWriter(fd));
  struct stat info{};
  if (::fstat(fd, &info) < 0) return Fail("btsnoop: can't stat " + path + ": " + SystemErrorText(errno));
  Bytes header = EncodeHeader();
  if (info.st_size == 0) {
    if (!WriteAll(fd, header)) {
      return Fail("btsnoop: can't write " + path + ": " + SystemErrorText(errno));
    }
    return writer;
  }
  Bytes present(kHeaderSize);
  // A file shorter than the header gives a short count and is refused. The comparison covers all
  // 16 bytes, so another version or datalink is refused as well.
  ssize_t n = ::pread(fd, present.data(), present.size(), 0);
  if (n != static_cast<ssize_t>(kHeaderSize) || present != header) {
    return Fail("btsnoop: " + path + " is not a btsnoop capture of H4 packets");
  }
  return writer;
}

BtsnoopWriter::~BtsnoopWriter() { ::close(fd_); }

void BtsnoopWriter::Record(ByteView h4_packet, bool received,
                           std::chrono::system_clock::time_point when) {
  // A full disk must not stop the controller: the capture just misses the packet.
  (void)WriteAll(fd_, EncodeRecord(h4_packet, received, when));
}

// Takes over both objects: destroying the returned transport also destroys the writer and so
// closes the capture file.
std::unique_ptr<Transport> MakeCapturingTransport(std::unique_ptr<Transport> inner,
                                                  std::unique_ptr<BtsnoopWriter> capture) {
  return std::make_unique<CapturingTransport>(std::move(inner), std::move(capture));
}

}  // namespace vorn::hci
