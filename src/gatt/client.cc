#include "gatt/client.h"

#include <asio/any_io_executor.hpp>

namespace vorn::gatt {
namespace {

class UnbuiltClient : public ble::GattClient {
 public:
  std::uint16_t Mtu() const override { return 23; }
  asio::awaitable<Result<std::uint16_t>> ExchangeMtu(std::uint16_t) override {
    co_return Fail("gatt client not built yet");
  }
  asio::awaitable<Result<std::vector<ble::Service>>> DiscoverServices(
      std::vector<ble::Uuid>) override {
    co_return Fail("gatt client not built yet");
  }
  asio::awaitable<Result<std::vector<ble::Characteristic>>> DiscoverCharacteristics(
      const ble::Service&) override {
    co_return Fail("gatt client not built yet");
  }
  asio::awaitable<Result<std::vector<ble::Descriptor>>> DiscoverDescriptors(
      ble::Characteristic&) override {
    co_return Fail("gatt client not built yet");
  }
  asio::awaitable<Result<void>> Subscribe(const ble::Characteristic&,
                                          ble::NotificationHandler) override {
    co_return Fail("gatt client not built yet");
  }
  asio::awaitable<Result<void>> WriteWithoutResponse(const ble::Characteristic&,
                                                     ByteView) override {
    co_return Fail("gatt client not built yet");
  }
  asio::awaitable<void> Disconnect() override { co_return; }
};

}  // namespace

std::unique_ptr<ble::GattClient> MakeGattClient(const asio::any_io_executor&, hci::Controller&,
                                                std::uint16_t) {
  return std::make_unique<UnbuiltClient>();
}

}  // namespace vorn::gatt
