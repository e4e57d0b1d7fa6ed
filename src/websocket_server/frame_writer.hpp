#pragma once

// The socket under a connection's WebSocket layer. Reads go straight to the socket. Writes go
// straight to it until the connection's writer takes over; from then on the layer's own writes
// (pongs, pings, the close frame) are handed to that writer, which sends them between whole frames
// of its own. So a socket has one write in flight at a time and a pong can never land inside a
// broadcast frame, while the writer is free to send several ready frames in one system call.

// clang-format off
#include <utility>  // Boost 1.74's awaitable.hpp needs it first
// clang-format on
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <functional>
#include <optional>
#include <string>

namespace qrn {

// A write the WebSocket layer makes by itself, waiting for the connection's writer. Beast never
// has more than one of its own writes in flight.
struct ControlWrite {
    std::string bytes;
    std::move_only_function<void(boost::system::error_code, std::size_t)> done;
};

struct ControlQueue {
    bool engaged = false;  // the connection's writer owns the write side
    bool ended = false;    // the writer has ended: control writes fail at once
    std::optional<ControlWrite> pending;
    std::function<void()> notify;  // wakes the writer
};

class FrameSocket {
  public:
    using tcp = boost::asio::ip::tcp;
    using executor_type = tcp::socket::executor_type;

    FrameSocket(tcp::socket socket, ControlQueue& control)
        : socket_(std::move(socket)), control_(&control) {}

    executor_type get_executor() noexcept { return socket_.get_executor(); }
    tcp::socket& socket() { return socket_; }

    // Called each time the WebSocket layer has used up what it read and asks the socket for more.
    void before_read(std::function<void()> hook) { before_read_ = std::move(hook); }

    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        if (before_read_) before_read_();
        return socket_.async_read_some(buffers, std::forward<Token>(token));
    }

    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        namespace asio = boost::asio;
        using boost::system::error_code;
        return asio::async_initiate<Token, void(error_code, std::size_t)>(
            [this](auto handler, const ConstBuffers& buffers) {
                if (!control_->engaged) {
                    socket_.async_write_some(buffers, std::move(handler));
                    return;
                }
                // Completed through the handler's own executor, never inline.
                auto done = [handler = std::move(handler)](error_code ec,
                                                           std::size_t written) mutable {
                    asio::post(boost::beast::bind_front_handler(std::move(handler), ec, written));
                };
                if (control_->ended || control_->pending) {
                    done(asio::error::operation_aborted, 0);
                    return;
                }
                ControlWrite write;
                write.bytes.resize(asio::buffer_size(buffers));
                asio::buffer_copy(asio::buffer(write.bytes), buffers);
                write.done = std::move(done);
                control_->pending = std::move(write);
                control_->notify();
            },
            token, buffers);
    }

  private:
    tcp::socket socket_;
    ControlQueue* control_;
    std::function<void()> before_read_;
};

inline void beast_close_socket(FrameSocket& stream) {
    boost::system::error_code ec;
    stream.socket().close(ec);
}

// The closing handshake's last step, done by Beast on the socket itself. The close frame has
// already gone out through the writer (the layer's write completes only then).
template <class Handler>
void async_teardown(boost::beast::role_type role, FrameSocket& stream, Handler&& handler) {
    boost::beast::websocket::async_teardown(role, stream.socket(), std::forward<Handler>(handler));
}

inline bool is_close_frame(const std::string& bytes) {
    return !bytes.empty() && (static_cast<unsigned char>(bytes.front()) & 0x0f) == 0x8;
}

}  // namespace qrn
