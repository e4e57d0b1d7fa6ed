/*
 * Opens, binds and connects a UDP socket in turn, with one error code carrying the outcome from
 * step to step, and returns the address of its local end.
 */
#include "common/local_address.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "common/descriptors.hpp"

namespace qrn {

Result<std::string> local_ipv4_address(const std::string& probe_ip) {
    namespace asio = boost::asio;
    using udp = asio::ip::udp;
    asio::io_context io;
    boost::system::error_code ec;
    udp::socket socket(io);
    open_cloexec(socket, udp::v4(), ec);
    // Leaves the address open for connect() to settle by the route.
    if (!ec) socket.bind(udp::endpoint(asio::ip::address_v4::any(), 0), ec);
    if (ec) return fail("Failed to bind socket: " + ec.message());

    auto address = asio::ip::make_address_v4(probe_ip, ec);
    // Text that is no IPv4 address skips the connect and is reported the same way.
    if (!ec) socket.connect(udp::endpoint(address, 80), ec);
    if (ec) return fail("Failed to connect: " + ec.message());

    auto local = socket.local_endpoint(ec);
    if (ec) return fail("Failed to get local address: " + ec.message());
    return local.address().to_string();
}

}  // namespace qrn
