#pragma once
// What the driver's websocket clients share: the address a pupil connects
// from and the hub's target for a token.
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>

namespace examday {

// Binds `stream` to the pupil's source address, a hundred pupils to an
// address as in a school (nothing for `pupil` < 0, or a server not on IPv4
// loopback).
void BindSource(boost::beast::tcp_stream& stream, const boost::asio::ip::tcp::endpoint& to, int pupil);

// The websocket target of a login token and a kind ("00" a pupil, "01" a monitor).
std::string ActTarget(const std::string& token, const char* kind);

}  // namespace examday
