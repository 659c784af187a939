#pragma once

// A small loopback client for the page bridge, with Boost.Beast: plain HTTP
// requests and a page socket, as a browser would make them.

#include "tests/support/MessageLoop.h"

#include <juce_events/juce_events.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>


namespace studio::test
{
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;



struct HttpAnswer
{
    int status = 0;
    std::map<std::string, std::string> headers; // lower-case names
    std::string body;
};

/** One GET (or other method) with the given Host header (the bridge's own when empty). */
inline HttpAnswer httpRequest (int port, const std::string& target, std::string host = {},
                               http::verb method = http::verb::get,
                               std::map<std::string, std::string> extraHeaders = {})
{
    net::io_context ioc;
    tcp::socket socket (ioc);
    socket.connect (tcp::endpoint (net::ip::make_address ("127.0.0.1"), (unsigned short) port));

    if (host.empty())
        host = "127.0.0.1:" + std::to_string (port);

    http::request<http::string_body> request (method, target, 11);
    request.set (http::field::host, host);

    for (auto& [name, value] : extraHeaders)
        request.set (name, value);

    request.prepare_payload();
    http::write (socket, request);

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit (64 * 1024 * 1024);
    parser.skip (method == http::verb::head);
    http::read (socket, buffer, parser);

    HttpAnswer answer;
    answer.status = (int) parser.get().result_int();
    answer.body = parser.get().body();

    for (auto& field : parser.get())
        answer.headers[juce::String (std::string (field.name_string())).toLowerCase().toStdString()] = std::string (field.value());

    return answer;
}

/** A page socket client. */
class SocketClient
{
public:
    /** Connects; the handshake status is in handshakeStatus (101 when accepted). */
    SocketClient (int port, const std::string& target, std::string origin = {}, std::string host = {})
        : ws (ioc)
    {
        ws.next_layer().connect (tcp::endpoint (net::ip::make_address ("127.0.0.1"), (unsigned short) port));

        if (host.empty())
            host = "127.0.0.1:" + std::to_string (port);

        if (origin.empty())
            origin = "http://127.0.0.1:" + std::to_string (port);

        ws.set_option (websocket::stream_base::decorator ([origin] (websocket::request_type& request)
        {
            if (origin != "-")
                request.set (http::field::origin, origin);
        }));

        ws.read_message_max (64 * 1024 * 1024);
        websocket::response_type response;
        beast::error_code ec;
        ws.handshake (response, host, target, ec);
        handshakeStatus = (int) response.result_int();
        open = ! ec;
    }

    void send (const std::string& text)
    {
        ws.text (true);
        ws.write (net::buffer (text));
    }

    /** The next text message, or nothing when none came in time (the read
        stays pending for the next call) or the socket closed (open false,
        closeCode set). */
    std::optional<std::string> receive (int timeoutMs = 10000)
    {
        if (! open)
            return std::nullopt;

        if (! reading)
        {
            reading = true;
            done = false;
            readBuffer.clear();
            ws.async_read (readBuffer, [this] (beast::error_code result, std::size_t)
            {
                readError = result;
                done = true;
            });
        }

        ioc.restart();
        ioc.run_for (std::chrono::milliseconds (timeoutMs));

        if (! done)
            return std::nullopt;

        reading = false;

        if (readError)
        {
            closeCode = (int) ws.reason().code;
            open = false;
            return std::nullopt;
        }

        return beast::buffers_to_string (readBuffer.data());
    }

    /** Messages until one of the given event is read (or the socket closes). */
    std::optional<juce::var> receiveEvent (const juce::String& name, int timeoutMs = 10000)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

        while (juce::Time::getMillisecondCounterHiRes() < end)
        {
            auto text = receive (timeoutMs);

            if (! text.has_value())
                return std::nullopt;

            auto message = juce::JSON::parse (juce::String::fromUTF8 (text->data(), (int) text->size()));

            if (message["type"].toString() == "event" && message["event"].toString() == name)
                return message["payload"];
        }

        return std::nullopt;
    }

    int handshakeStatus = 0;
    bool open = false;
    int closeCode = 0;

private:
    net::io_context ioc;
    websocket::stream<tcp::socket> ws;
    beast::flat_buffer readBuffer;
    beast::error_code readError;
    bool reading = false, done = false;
};
}
