// The HTTP client against a small HTTP/1.1 server on loopback started by the
// test: bodies and headers, POST and PUT uploads, error statuses, a closed
// port, several requests in flight, a server that never answers, shutdown
// with a request pending, and the `http` script module.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "async.h"
#include "http.h"
#include "lua_harness.h"
#include "test_support.h"
#include "utils.h"

namespace {

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// The server: one connection at a time, "Connection: close" answers.
//   /hello    200 "hello world"       /empty  200 with no body
//   /big      200, 1 MB of a pattern  /missing  404 "not here"
//   /echo     200, the request body, with "X-Seen-Type" the content type
//   /hang     accepts and never answers (held until the server stops)

struct SeenRequest {
	// One request as the server read it. head holds the request line and the header lines, each
	// with its line end, and body holds exactly Content-Length bytes.
	std::string method, path, head, body;
};

std::string big_body() {
	std::string s(1 << 20, '\0');
	// The i / 1000 term shifts the pattern every 1000 bytes, so a piece that is lost or out of
	// place shows up. Byte 1000 is 7001 % 26 = 7, an 'h', where the plain pattern would give 'g'.
	for (size_t i = 0; i < s.size(); ++i) s[i] = (char)('a' + (i * 7 + i / 1000) % 26);
	return s;
}

// Finds a header by its exact spelling at the start of a line. The leading line break keeps the
// name from matching inside another header, and also skips the request line. A header that is
// missing and one with an empty value both give "".
std::string header_value(const std::string& head, const std::string& name) {
	size_t at = head.find("\r\n" + name + ": ");
	if (at == std::string::npos) return "";
	// The 4 covers the line break before the name and the colon and space after it.
	at += name.size() + 4;
	return head.substr(at, head.find("\r\n", at) - at);
}

// A single background thread accepts, reads and answers, while the test thread asks what has
// arrived. Those two meet in seen_ and held_, which m_ guards; stop_ is atomic and big_ does not
// change after construction.
class TestServer {
public:
	TestServer() {
		// The port is left at 0 so that the system picks a free one, which getsockname then reads
		// back. The socket is already listening when the constructor returns, so a client that
		// connects before the thread reaches accept waits in the queue.
		fd_ = socket(AF_INET, SOCK_STREAM, 0);
		sockaddr_in addr{};
		addr.sin_family = AF_INET;
		addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		bind(fd_, (sockaddr*)&addr, sizeof(addr));
		listen(fd_, 16);
		socklen_t len = sizeof(addr);
		getsockname(fd_, (sockaddr*)&addr, &len);
		port_ = ntohs(addr.sin_port);
		// Started in the constructor body because stop_, m_ and big_ are declared after thread_
		// and must be initialised before run() uses them.
		thread_ = std::thread([this] { run(); });
	}
	~TestServer() {
		// The order matters: once the thread is joined nobody else touches held_ or the listening
		// socket, so they can be closed without the lock.
		stop_ = true;
		thread_.join();
		for (int fd : held_) close(fd);
		close(fd_);
	}
	std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
	// Returns a copy made under the lock, since the server thread may append while the caller is
	// still reading.
	std::vector<SeenRequest> seen() {
		std::lock_guard<std::mutex> g(m_);
		return seen_;
	}
	// Lets a test wait until a /hang request has really reached the server.
	int held() {
		std::lock_guard<std::mutex> g(m_);
		return (int)held_.size();
	}

private:
	int fd_;
	uint16_t port_;
	std::thread thread_;
	std::atomic<bool> stop_{false};
	std::mutex m_;
	std::vector<SeenRequest> seen_;
	std::vector<int> held_;
	const std::string big_ = big_body();

	void run() {
		while (!stop_) {
			pollfd p{fd_, POLLIN, 0};
			// The 20 ms limit brings the loop back to stop_ when no client connects; without it
			// the destructor would wait in join for another connection.
			if (poll(&p, 1, 20) <= 0) continue;
			int c = accept(fd_, nullptr, nullptr);
			if (c >= 0) serve(c);
		}
	}

	// Reads until the head is complete and then the whole body, answering
	// an "Expect: 100-continue" on the way.
	bool read_request(int c, SeenRequest* r) {
		std::string data;
		char buf[65536];
		size_t head_end;
		while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
			ssize_t n = recv(c, buf, sizeof(buf), 0);
			// Zero means that the client closed the connection and a negative value is an error.
			// Either way the request is incomplete and serve() drops it.
			if (n <= 0) return false;
			data.append(buf, (size_t)n);
		}
		// Keeps the line break of the last header, so header_value finds an end for that one too.
		r->head = data.substr(0, head_end + 2);
		r->method = r->head.substr(0, r->head.find(' '));
		// For "GET /hello HTTP/1.1" the method has 3 characters, the path starts at 4 and the next
		// space is at 10, which leaves the 6 characters of "/hello".
		size_t path_at = r->method.size() + 1;
		r->path = r->head.substr(path_at, r->head.find(' ', path_at) - path_at);
		// A client that sent this header holds its body back until it gets the interim answer or
		// gives up waiting for it, so the reply has to go out before the body is read.
		if (header_value(r->head, "Expect") == "100-continue") send_all(c, "HTTP/1.1 100 Continue\r\n\r\n");
		std::string length = header_value(r->head, "Content-Length");
		size_t want = length.empty() ? 0 : std::stoul(length);
		// The reads above may already have brought in some or all of the body. The 4 skips the
		// last header's line break and the blank line.
		r->body = data.substr(head_end + 4);
		while (r->body.size() < want) {
			ssize_t n = recv(c, buf, sizeof(buf), 0);
			if (n <= 0) return false;
			r->body.append(buf, (size_t)n);
		}
		return true;
	}

	// send may take only part of the data, so the loop goes on from where it stopped. MSG_NOSIGNAL
	// turns a client that has gone away into an error return; the default SIGPIPE would end the
	// whole test process.
	static void send_all(int c, const std::string& s) {
		for (size_t sent = 0; sent < s.size();) {
			ssize_t n = send(c, s.data() + sent, s.size() - sent, MSG_NOSIGNAL);
			if (n <= 0) return;
			sent += (size_t)n;
		}
	}

	// Owns the connection c and closes it on every path except /hang, where it passes to held_ and
	// the destructor closes it.
	void serve(int c) {
		SeenRequest r;
		if (!read_request(c, &r)) {
			close(c);
			return;
		}
		{
			// The request is recorded before the answer goes out, so a test that has its result
			// will also find the request in seen(). The lock ends with this block and is not held
			// while sending.
			std::lock_guard<std::mutex> g(m_);
			seen_.push_back(r);
			if (r.path == "/hang") {
				held_.push_back(c);
				return;
			}
		}
		int status = 200;
		std::string body, extra;
		if (r.path == "/hello") body = "hello world";
		else if (r.path == "/big") body = big_;
		else if (r.path == "/echo") {
			body = r.body;
			extra = "X-Seen-Type: " + header_value(r.head, "Content-Type") + "\r\n";
		} else if (r.path != "/empty") {
			// /empty does not come in here: it keeps status 200 and the empty body.
			status = 404;
			body = "not here";
		}
		send_all(c, "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Not Found") +
		                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" + extra +
		                "X-Test: yes\r\n\r\n" + body);
		close(c);
	}
};

// A port nothing listens on.
uint16_t closed_port() {
	int fd = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in addr{};
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	bind(fd, (sockaddr*)&addr, sizeof(addr));
	socklen_t len = sizeof(addr);
	getsockname(fd, (sockaddr*)&addr, &len);
	// The socket was bound but never listened on, and closing it gives the port up again, so a
	// connection to that number is refused.
	close(fd);
	return ntohs(addr.sin_port);
}

// ---------------------------------------------------------------------------
// The engine client

struct Result {
	int calls = 0;
	// Stays -1 as long as no result has come.
	int order = -1;  // position among all deliveries
	int32_t code = 0;
	std::string body, header;
	// Tells a null header pointer from headers that were passed but empty.
	bool has_header = false;
};

// Requests are started from the test body, and their results come back through on_result while one
// of the pump functions runs the scheduled tasks. That is why results and delivered need no lock,
// and why nothing is delivered to a test that does not pump.
class Http : public ::testing::Test {
protected:
	TestServer server;
	TempDir dir;
	// The size is fixed at 16, so slot numbers must stay below that.
	std::vector<Result> results = std::vector<Result>(16);
	int delivered = 0;

	void SetUp() override {
		// All slots are added before any address is taken by slot(); growing the vector later
		// would leave pending requests with dangling pointers.
		for (int i = 0; i < (int)results.size(); ++i) slots.push_back({this, i});
		_async_init();
		log_init(dir.file("prennet.log").c_str(), LOG_LEVEL_INFO);
	}
	void TearDown() override {
		// The client goes first because closing it still writes to the log. The time limit is then
		// put back to 30, as one test lowers it and the variable is shared by the whole process.
		_http_check_close();
		http_low_speed_time = 30;
		log_close();
		_async_close();
	}

	static void on_result(int32_t code, const void* data, uint32_t size, const void* header, uint32_t header_size,
	                      void* userdata) {
		// userdata comes from slot(): the fixture and the index of the result to fill.
		auto* slot = (std::pair<Http*, int>*)userdata;
		Result& r = slot->first->results[slot->second];
		r.calls++;
		r.order = slot->first->delivered++;
		r.code = code;
		// Copied with its size, as a body may contain zero bytes and the data is only taken to
		// last for this call.
		r.body.assign((const char*)data, size);
		r.has_header = header != nullptr;
		if (header) r.header.assign((const char*)header, header_size);
	}
	std::vector<std::pair<Http*, int>> slots;
	void* slot(int i) { return &slots[i]; }

	// Runs the main thread's timed tasks until n results came or time is up.
	bool pump_until(int n, int timeout_ms = 10000) {
		auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
		while (delivered < n && Clock::now() < end) {
			async_process_schedule();
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		return delivered >= n;
	}
	// Uses up the whole time given, which suits checks that something does not happen.
	void pump_for(int ms) {
		auto end = Clock::now() + std::chrono::milliseconds(ms);
		while (Clock::now() < end) {
			async_process_schedule();
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
	}
	std::string log_text() {
		// The log is still open, so text waiting in its buffer has to be written out before the
		// file is read.
		fflush(log_file);
		return read_file(dir.file("prennet.log"));
	}
};

TEST_F(Http, RequestsInFlightTogetherAnswerOnceEachInOrder) {
	struct Case {
		const char* path;
		bool get_header;
		int32_t code;
		std::string body;
	};
	const std::vector<Case> cases = {
		{"/hello", false, 200, "hello world"},
		{"/hello", true, 200, "hello world"},
		{"/big", false, 200, big_body()},
		{"/empty", true, 200, ""},  // after a body: empty, not the earlier one
		{"/missing", false, 404, "not here"},
		{"/big", true, 200, big_body()},
		{"/empty", false, 200, ""},
	};
	for (size_t i = 0; i < cases.size(); ++i)
		http_get(server.url(cases[i].path).c_str(), cases[i].get_header, on_result, slot((int)i));
	ASSERT_TRUE(pump_until((int)cases.size()));
	pump_for(50);  // nothing more arrives

	for (size_t i = 0; i < cases.size(); ++i) {
		const Result& r = results[i];
		SCOPED_TRACE(std::string(cases[i].path) + (cases[i].get_header ? " with headers" : ""));
		EXPECT_EQ(r.calls, 1);
		// Results must arrive in the order of the calls, although the bodies differ in size from
		// nothing to 1 MB.
		EXPECT_EQ(r.order, (int)i);
		EXPECT_EQ(r.code, cases[i].code);
		// Compared inside EXPECT_TRUE so that a mismatch prints two sizes and not a megabyte of
		// text.
		EXPECT_TRUE(r.body == cases[i].body) << r.body.size() << " bytes, want " << cases[i].body.size();
		EXPECT_EQ(r.has_header, cases[i].get_header);
		if (cases[i].get_header) {
			// Every case that asks for headers has status 200, so the status line can be fixed
			// here.
			EXPECT_EQ(r.header.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << r.header;
			EXPECT_NE(r.header.find("\r\nX-Test: yes\r\n"), std::string::npos) << r.header;
		}
	}
	EXPECT_NE(log_text().find("INFO: http initialized - libcurl/"), std::string::npos);
}

TEST_F(Http, UploadsArriveWholeWithTheirMethodAndContentType) {
	std::string large(300 * 1024, '\0');  // several times libcurl's upload buffer
	// The i / 4096 term shifts the pattern every 4096 bytes: byte 0 is 'A' and byte 4096 is 'B',
	// so blocks sent twice or in the wrong order are noticed.
	for (size_t i = 0; i < large.size(); ++i) large[i] = (char)('A' + (i * 13 + i / 4096) % 26);
	const std::string long_type = "application/x-" + std::string(200, 't');

	http_post(server.url("/echo").c_str(), false, "name=ann&score=3", "application/json", on_result, slot(0));
	http_post(server.url("/echo").c_str(), false, large.c_str(), long_type.c_str(), on_result, slot(1));
	http_post(server.url("/echo").c_str(), false, "", NULL, on_result, slot(2));
	// The size is given because the body has a zero byte in the middle: 3 + 1 + 5 = 9 bytes.
	http_put(server.url("/echo").c_str(), "put\0bytes", 9, false, on_result, slot(3));
	// Asks for the headers because the echoed X-Seen-Type line is the only thing checked in this
	// answer; its empty value shows that a DELETE carries no content type.
	http_delete(server.url("/echo").c_str(), true, on_result, slot(4));
	ASSERT_TRUE(pump_until(5));

	EXPECT_EQ(results[0].body, "name=ann&score=3");
	EXPECT_TRUE(results[1].body == large) << results[1].body.size();
	EXPECT_EQ(results[2].body, "");
	EXPECT_EQ(results[3].body, std::string("put\0bytes", 9));
	EXPECT_NE(results[4].header.find("X-Seen-Type: \r\n"), std::string::npos);

	std::vector<SeenRequest> seen = server.seen();
	ASSERT_EQ(seen.size(), 5u);
	const char* methods[] = {"POST", "POST", "POST", "PUT", "DELETE"};
	for (size_t i = 0; i < 5; ++i) EXPECT_EQ(seen[i].method, methods[i]) << i;
	// Exactly one Content-Type line, the one given, however long.
	auto type_lines = [](const std::string& head) {
		size_t n = 0;
		for (size_t at = head.find("Content-Type:"); at != std::string::npos; at = head.find("Content-Type:", at + 1)) ++n;
		return n;
	};
	EXPECT_EQ(header_value(seen[0].head, "Content-Type"), "application/json");
	EXPECT_EQ(header_value(seen[1].head, "Content-Type"), long_type);
	for (size_t i = 0; i < 3; ++i) EXPECT_EQ(type_lines(seen[i].head), 1u) << seen[i].head;
	EXPECT_EQ(header_value(seen[2].head, "Content-Type"), "application/x-www-form-urlencoded");
}

TEST_F(Http, AClosedPortGivesMinusOneAndAWarning) {
	std::string url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/x";
	http_get(url.c_str(), true, on_result, slot(0));
	http_post(url.c_str(), false, "body", NULL, on_result, slot(1));
	http_get(server.url("/hello").c_str(), false, on_result, slot(2));  // the worker goes on
	ASSERT_TRUE(pump_until(3));
	// Both failures look alike: code -1, an empty body and no headers, even for the first request,
	// which asked for them.
	for (int i = 0; i < 2; ++i) {
		EXPECT_EQ(results[i].code, -1);
		EXPECT_EQ(results[i].body, "");
		EXPECT_FALSE(results[i].has_header);
	}
	EXPECT_EQ(results[2].body, "hello world");
	std::string log = log_text();
	EXPECT_NE(log.find("WARNING: http get request to " + url + " did not complete\n"), std::string::npos) << log;
	EXPECT_NE(log.find("WARNING: http post request to " + url + " did not complete\n"), std::string::npos) << log;
}

TEST_F(Http, AServerThatNeverAnswersTimesOut) {
	// Lowered from 30 seconds before the request is made, so that giving up takes about a second.
	// The 5 second bound below lies between the two values, and the /hello result shows that the
	// next request still runs.
	http_low_speed_time = 1;
	auto start = Clock::now();
	http_get(server.url("/hang").c_str(), false, on_result, slot(0));
	http_get(server.url("/hello").c_str(), false, on_result, slot(1));
	ASSERT_TRUE(pump_until(2));
	EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
	EXPECT_EQ(results[0].code, -1);
	EXPECT_EQ(results[1].body, "hello world");
	EXPECT_NE(log_text().find("http get request to " + server.url("/hang") + " did not complete"), std::string::npos);
}

TEST_F(Http, ShutdownAbandonsWhatIsInFlightAndCallsNoCallback) {
	http_get(server.url("/hello").c_str(), false, on_result, slot(0));
	http_get(server.url("/hang").c_str(), false, on_result, slot(1));
	http_get(server.url("/hello").c_str(), false, on_result, slot(2));
	// Waits without pumping. When the server holds /hang, the first request has been answered but
	// its callback has not been run, and the third is still behind the hanging one.
	auto wait_end = Clock::now() + std::chrono::seconds(5);
	while (server.held() == 0 && Clock::now() < wait_end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
	ASSERT_EQ(server.held(), 1);

	auto start = Clock::now();
	_http_check_close();
	// Well below the 30 second limit, so closing must break off the hanging transfer and not wait
	// for it to time out.
	EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
	// Gives a delivery that was left in the schedule the chance to show itself.
	pump_for(50);
	EXPECT_EQ(delivered, 0);  // not even the first, finished one
	EXPECT_EQ(server.seen().size(), 2u);  // the third never started
	EXPECT_NE(log_text().find("INFO: http closed\n"), std::string::npos);

	// The client starts again on the next request.
	http_get(server.url("/hello").c_str(), false, on_result, slot(3));
	ASSERT_TRUE(pump_until(1));
	EXPECT_EQ(results[3].body, "hello world");
}

// ---------------------------------------------------------------------------
// The script module

class HttpScript : public LuaTest {
protected:
	TestServer server;
	void SetUp() override {
		// The async system is started before the Lua state and stopped after it. `base` is the
		// server's address without a path, to which the scripts add their own.
		_async_init();
		LuaTest::SetUp();
		lua_pushstring(L, server.url("").c_str());
		lua_setglobal(L, "base");
	}
	void TearDown() override {
		// Closing the client first drops the pending results, so none is left to call into a Lua
		// state that is gone.
		_http_check_close();
		LuaTest::TearDown();
		_async_close();
	}
	// Runs the timed tasks until the script global `done` reaches n.
	bool pump_until(int n) {
		auto end = Clock::now() + std::chrono::seconds(10);
		while (Clock::now() < end) {
			async_process_schedule();
			// Compares for equality, so a script whose count jumps past n runs into the time limit
			// and fails.
			if (lua_eval("done") == std::to_string(n)) return true;
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		return false;
	}
};

TEST_F(HttpScript, CallbacksGetCodeBodyAndHeadersInRequestOrder) {
	// `done` and `got` are globals because pump_until and the later check read them from outside
	// this chunk. The calls cover the optional arguments: a content type between body and
	// callback, and a header flag after the callback.
	ASSERT_LUA(R"(
		done, got = 0, {}
		local function keep(tag)
		  return function(code, body, header)
		    done = done + 1
		    got[#got + 1] = {tag = tag, code = code, body = body, header = header}
		  end
		end
		http.get(base .. '/hello', keep('get'))
		http.get(base .. '/missing', keep('get header'), true)
		http.post(base .. '/echo', 'a=1', keep('post'))
		http.post(base .. '/echo', '{}', 'application/json', keep('post type'))
		http.post(base .. '/echo', 'b=2', keep('post header'), true)
		http.post(base .. '/echo', '[]', 'text/json', keep('post type header'), true)
		http.get(base .. '/empty', keep('get no header'), false)
	)");
	ASSERT_TRUE(pump_until(7));
	// Results are matched by position, which also checks their order. A nil in the fourth place
	// means that the callback must get no headers; a string there has to occur somewhere in them,
	// compared as plain text.
	EXPECT_LUA(R"(
		local want = {
		  {'get', 200, 'hello world', nil},
		  {'get header', 404, 'not here', 'HTTP/1.1 404 Not Found\r\n'},
		  {'post', 200, 'a=1', nil},
		  {'post type', 200, '{}', nil},
		  {'post header', 200, 'b=2', 'X-Seen-Type: application/x-www-form-urlencoded\r\n'},
		  {'post type header', 200, '[]', 'X-Seen-Type: text/json\r\n'},
		  {'get no header', 200, '', nil},
		}
		check_eq(#got, #want)
		for i, w in ipairs(want) do
		  local g = got[i]
		  check_eq(g.tag, w[1])
		  check_eq(g.code, w[2], w[1])
		  check_eq(g.body, w[3], w[1])
		  if w[4] then
		    check(type(g.header) == 'string' and g.header:find(w[4], 1, true), w[1] .. ': ' .. tostring(g.header))
		  else
		    check_eq(g.header, nil, w[1])
		  end
		end
	)");
	std::vector<SeenRequest> seen = server.seen();
	ASSERT_EQ(seen.size(), 7u);
	// Index 3 is the 'post type' request. It did not ask for headers, so its content type can only
	// be checked on the server's side.
	EXPECT_EQ(header_value(seen[3].head, "Content-Type"), "application/json");
}

TEST_F(HttpScript, RefusesBadArguments) {
	// A wrong number of arguments or a wrong callback gives the module's own message, while a nil
	// address or body gives Lua's usual argument error. The longer http.post calls check that a
	// content type does not hide a missing callback.
	EXPECT_LUA(R"(
		local f = function() end
		check_error('Bad args to http.get', http.get, base)
		check_error('Bad args to http.get', http.get, base, 'not a function')
		check_error('Bad args to http.get', http.get, base, f, true, 1)
		check_error('Bad args to http.post', http.post, base, 'body')
		check_error('Bad args to http.post', http.post, base, 'body', 'type')
		check_error('Bad args to http.post', http.post, base, 'body', 'type', f, true, 1)
		check_error('Bad args to http.post', http.post, base, 'body', 'type', true)
		check_error('Bad args to http.post', http.post, base, 'body', 'type', 'other', true)
		check_error_match('bad argument #1 to .*string expected', http.get, nil, f)
		check_error_match('bad argument #2 to .*string expected', http.post, base, nil, f)
	)");
}

}  // namespace
