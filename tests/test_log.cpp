// The engine log, the parameter store and the string hash.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"
#include "utils.h"

namespace {

// Opens the log on a temporary file, runs `body`, closes it and returns the text.
template <typename F>
std::string logged(uint32_t level, F body) {
	TempDir dir;
	std::string path = dir.file("test.log");
	EXPECT_TRUE(log_init(path.c_str(), level));
	body();
	testing::internal::CaptureStderr();
	log_close();
	testing::internal::GetCapturedStderr();
	return read_file(path);
}

TEST(Log, ThresholdSelectsLevels) {
	std::string all = logged(2, [] {
		LOG_INFO("info %d", 1);
		LOG_WARNING("warn %s", "x");
	});
	EXPECT_EQ(all, "INFO: Log initialized\nINFO: info 1\nWARNING: warn x\nINFO: Log closed\n");

	// At threshold 0 even the log's own INFO lines are dropped.
	std::string errors_only = logged(0, [] {
		LOG_INFO("info");
		LOG_WARNING("warn");
	});
	EXPECT_EQ(errors_only, "");
}

TEST(Log, UnknownLevelIsNamedQuestionMarks) {
	std::string text = logged(7, [] {
		va_list none{};
		log_send(5, "odd", none);
	});
	EXPECT_NE(text.find("???: odd\n"), std::string::npos);
}

TEST(Log, MessagesAreCutTo511Characters) {
	std::string exact(511, 'a'), longer(600, 'b');
	std::string text = logged(2, [&] {
		LOG_INFO("%s", exact.c_str());
		LOG_INFO("%s", longer.c_str());
	});
	EXPECT_NE(text.find("INFO: " + exact + "\n"), std::string::npos);
	EXPECT_NE(text.find("INFO: " + std::string(511, 'b') + "\n"), std::string::npos);
	EXPECT_EQ(text.find(std::string(512, 'b')), std::string::npos);
}

TEST(Log, AfterCloseLinesGoToStandardError) {
	logged(2, [] {});
	testing::internal::CaptureStderr();
	LOG_INFO("after close");
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "INFO: after close\n");
}

TEST(Log, UnopenableFileFallsBackToStandardError) {
	testing::internal::CaptureStderr();
	EXPECT_FALSE(log_init("/nonexistent-folder/x/prennet.log", 2));
	LOG_INFO("still heard");
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_NE(err.find("WARNING: Unable to open log file /nonexistent-folder/x/prennet.log"),
	          std::string::npos);
	EXPECT_NE(err.find("INFO: still heard\n"), std::string::npos);
}

TEST(LogDeathTest, ErrorWritesLineClosesLogAndExitsWithOne) {
	TempDir dir;
	std::string path = dir.file("fatal.log");
	EXPECT_EXIT(
	    {
		    log_init(path.c_str(), 2);
		    LOG_ERROR("boom %d", 42);
	    },
	    testing::ExitedWithCode(1), "");
	EXPECT_EQ(read_file(path), "INFO: Log initialized\nERROR: boom 42\nINFO: Log closed\n");
}

// With the log on a file, the lines of a fatal error go to standard error
// too: the ERROR line, the refused file and the traceback of the script
// whose call failed (here from a stand-in for the script host).
TEST(LogDeathTest, FatalLinesAlsoGoToStandardError) {
	TempDir dir;
	std::string path = dir.file("fatal.log");
	const char* lines = "ERROR: Bad sound format\nERROR: Refused file sounds/deep.wav\n"
	                    "stack traceback:\n\tmain.lua:3: in main chunk\n";
	EXPECT_EXIT(
	    {
		    log_init(path.c_str(), 2);
		    LOG_WARNING("only in the log");
		    log_set_traceback_source([](char* out, size_t size) {
			    snprintf(out, size, "stack traceback:\n\tmain.lua:3: in main chunk");
		    });
		    log_error_file("sounds/deep.wav", "Bad sound format");
	    },
	    testing::ExitedWithCode(1), std::string("^") + lines + "$");
	EXPECT_EQ(read_file(path), std::string("INFO: Log initialized\nWARNING: only in the log\n") + lines +
	                               "INFO: Log closed\n");
}

TEST(Params, CountGetAndFind) {
	char prog[] = "prennet", a[] = "a", b[] = "b";
	char* only_prog[] = {prog};
	params_init(1, only_prog);
	EXPECT_EQ(params_count(), 0);
	EXPECT_EQ(params_find("prennet"), -1);

	char* args[] = {prog, a, b, a};
	params_init(4, args);
	EXPECT_EQ(params_count(), 3);
	EXPECT_STREQ(params_get(1), "b");
	EXPECT_EQ(params_find("a"), 0);
	EXPECT_EQ(params_find("b"), 1);
	EXPECT_EQ(params_find("prennet"), -1);  // the program name is not a parameter
	EXPECT_EQ(params_find("c"), -1);
}

TEST(HashMurmur, KnownValuesIncludingTheTailQuirk) {
	// Values from an independent implementation of the engine's variant
	// (second tail byte shifted by 6).
	struct Case {
		const char* s;
		uint32_t seed, expected;
	} cases[] = {
	    {"", 0, 0u},
	    {"", 7, 2193385065u},
	    {"a", 7, 4226522672u},
	    {"ab", 7, 2126651825u},
	    {"abc", 7, 695225750u},
	    {"abcd", 7, 2160224494u},
	    {"hello world", 7, 1454778420u},
	    {"player_score", 0, 317468191u},
	};
	for (const Case& c : cases)
		EXPECT_EQ(hash_murmur(c.s, strlen(c.s), c.seed), c.expected) << '"' << c.s << '"';
}

}  // namespace
