// Anchors the precompiled Asio header shared by every target that uses Asio.
