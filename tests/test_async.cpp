// The task scheduler: ids, both worker queues, timed tasks, shutdown and
// critical sections. Also built with ThreadSanitizer (test_async_tsan).
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "async.h"
#include "sys_misc_sdl.h"
#include "utils.h"

#if defined(__SANITIZE_THREAD__)
#define UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define UNDER_TSAN 1
#endif
#endif
#ifndef UNDER_TSAN
#define UNDER_TSAN 0
#endif

namespace {

// None of these tests asks for a critical section in the test process itself,
// so every death-test child starts from the first free one.

struct Scheduler : testing::Test {
	void SetUp() override { _async_init(); }
	void TearDown() override {
		_async_close();
		_async_clock_set(NULL);
	}
};

// A scheduler clock that moves only when a test moves it.
uint32_t fake_ms;
uint32_t fake_ticks(void) { return fake_ms; }

// Waits (without the scheduler's help) until the id completes.
bool wait_finished(TaskId id, int timeout_ms = 20000) {
	for (int waited = 0; waited < timeout_ms; ++waited) {
		if (async_is_finished(id)) return true;
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	return false;
}

// A one-shot gate that tasks can wait on.
struct Gate {
	std::mutex m;
	bool open = false;
	void release() {
		std::lock_guard<std::mutex> g(m);
		open = true;
	}
	bool is_open() {
		std::lock_guard<std::mutex> g(m);
		return open;
	}
	// True when opened within the timeout.
	bool wait(int timeout_ms = 20000) {
		for (int waited = 0; waited < timeout_ms; ++waited) {
			if (is_open()) return true;
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		return false;
	}
};

void noop(void*) {}

TEST_F(Scheduler, IdsStartAtOneAndAreSharedByAllKinds) {
	EXPECT_FALSE(async_is_finished(1));  // not issued yet
	TaskId a = async_schedule(noop, 0, NULL);
	TaskId b = async_run_io(noop, NULL);
	TaskId c = async_run(noop, NULL);
	TaskId d = async_schedule(noop, 1000000, NULL);
	EXPECT_EQ(a, 1u);
	EXPECT_EQ(b, 2u);
	EXPECT_EQ(c, 3u);
	EXPECT_EQ(d, 4u);
	EXPECT_TRUE(wait_finished(b));
	EXPECT_TRUE(wait_finished(c));
	EXPECT_FALSE(async_is_finished(a));  // timed tasks wait for the main loop
	async_process_schedule();
	EXPECT_TRUE(async_is_finished(a));
	EXPECT_FALSE(async_is_finished(d));
	EXPECT_FALSE(async_is_finished(5));
	EXPECT_FALSE(async_is_finished(0xFFFFFFu));
}

TEST_F(Scheduler, FinishedLongAgoStaysFinished) {
	TaskId first = async_schedule(noop, 0, NULL);
	TaskId pending = async_schedule(noop, 1000000, NULL);
	async_process_schedule();
	for (int i = 0; i < 300; ++i) async_schedule(noop, 0, NULL);
	async_process_schedule();
	EXPECT_TRUE(async_is_finished(first));
	EXPECT_FALSE(async_is_finished(pending));
	for (TaskId id = pending + 1; id <= pending + 300; ++id) ASSERT_TRUE(async_is_finished(id)) << id;
	EXPECT_FALSE(async_is_finished(pending + 301));
}

struct Record {
	std::mutex m;
	std::vector<int> order;
	std::vector<std::string> threads;
	std::vector<std::thread::id> thread_ids;
	void add(int v) {
		std::lock_guard<std::mutex> g(m);
		order.push_back(v);
		threads.push_back(_async_thread_name());
		thread_ids.push_back(std::this_thread::get_id());
	}
};

struct RecordArg {
	Record* rec;
	int value;
};

void record_task(void* p) {
	RecordArg* a = (RecordArg*)p;
	a->rec->add(a->value);
}

TEST_F(Scheduler, TimedTasksRunOnTheCallingThreadByDueTime) {
	fake_ms = 5000;
	_async_clock_set(fake_ticks);
	Record rec;
	RecordArg args[4] = {{&rec, 0}, {&rec, 1}, {&rec, 2}, {&rec, 3}};
	async_schedule(record_task, 60, &args[3]);
	async_schedule(record_task, 30, &args[2]);
	async_schedule(record_task, 0, &args[0]);
	async_schedule(record_task, 0, &args[1]);
	EXPECT_TRUE(rec.order.empty());  // nothing runs until asked

	// Each task runs once its due tick is reached, not a tick before.
	const struct {
		uint32_t at;  // ms after scheduling
		size_t ran;   // tasks run by then
	} steps[] = {{0, 2}, {29, 2}, {30, 3}, {59, 3}, {60, 4}, {1000, 4}};
	for (const auto& step : steps) {
		fake_ms = 5000 + step.at;
		async_process_schedule();
		ASSERT_EQ(rec.order.size(), step.ran) << "at " << step.at << " ms";
	}
	for (int i = 0; i < 4; ++i) EXPECT_EQ(rec.order[i], i);
	for (size_t i = 0; i < 4; ++i) {
		EXPECT_EQ(rec.threads[i], "main");
		EXPECT_EQ(rec.thread_ids[i], std::this_thread::get_id());
	}
}

TEST_F(Scheduler, ThreadNames) {
	EXPECT_STREQ(_async_thread_name(), "main");
	std::string other;
	std::thread t([&] { other = _async_thread_name(); });
	t.join();
	EXPECT_EQ(other, "main");  // any thread that is not a worker

	Record rec;
	RecordArg a0 = {&rec, 0}, a1 = {&rec, 1};
	EXPECT_TRUE(wait_finished(async_run_io(record_task, &a0)));
	EXPECT_TRUE(wait_finished(async_run(record_task, &a1)));
	EXPECT_EQ(rec.threads[0], "io");
	EXPECT_EQ(rec.threads[1], "async 0");
	EXPECT_NE(rec.thread_ids[0], rec.thread_ids[1]);
}

void wait_gate_task(void* p) {
	((Gate*)p)->wait();
}

void open_gate_task(void* p) {
	((Gate*)p)->release();
}

TEST_F(Scheduler, QueuesKeepOrderAndRunSideBySide) {
	// The io worker waits for a gate that only the general worker opens: the
	// two queues must run at the same time. Meanwhile thousands of tasks pile
	// up behind the waiting one, so its record pool grows and moves while
	// the queue is linked through it.
	Gate gate;
	TaskId blocked = async_run_io(wait_gate_task, &gate);

	const int n = 5000;
	Record rec;
	std::vector<RecordArg> args(n);
	TaskId last = 0;
	for (int i = 0; i < n; ++i) {
		args[i] = {&rec, i};
		last = async_run_io(record_task, &args[i]);
	}
	EXPECT_FALSE(async_is_finished(blocked));
	EXPECT_TRUE(wait_finished(async_run(open_gate_task, &gate)));
	ASSERT_TRUE(wait_finished(last));
	EXPECT_TRUE(async_is_finished(blocked));

	ASSERT_EQ(rec.order.size(), (size_t)n);
	for (int i = 0; i < n; ++i) ASSERT_EQ(rec.order[i], i);

	// Records are recycled: a second round queues in order again.
	rec.order.clear();
	for (int i = 0; i < 100; ++i) last = async_run_io(record_task, &args[i]);
	ASSERT_TRUE(wait_finished(last));
	for (int i = 0; i < 100; ++i) ASSERT_EQ(rec.order[i], i);
}

// --- Stress: background tasks that queue more work on the other queue and
// hand results back as timed tasks, with every id checked at the end.

struct Stress {
	std::atomic<int> runs[40000];
	std::atomic<int> done{0};
	std::mutex ids_m;
	std::vector<TaskId> ids;
	void add_id(TaskId id) {
		std::lock_guard<std::mutex> g(ids_m);
		ids.push_back(id);
	}
};

Stress* stress;

void stress_timed(void* p) {
	uintptr_t slot = (uintptr_t)p;
	stress->runs[slot]++;
	if (_async_thread_name()[0] != 'm') ADD_FAILURE() << "timed task off the main thread";
	stress->done++;
}

void stress_leaf(void* p) {
	uintptr_t slot = (uintptr_t)p;
	stress->runs[slot]++;
	stress->add_id(async_schedule(stress_timed, (int32_t)(slot % 3), (void*)(slot + 10000)));
	stress->done++;
}

void stress_root(void* p) {
	uintptr_t slot = (uintptr_t)p;
	stress->runs[slot]++;
	// Alternate queues so both workers queue onto each other.
	TaskFunc f = stress_leaf;
	TaskId id = (slot % 2) ? async_run(f, (void*)(slot + 10000)) : async_run_io(f, (void*)(slot + 10000));
	stress->add_id(id);
	// Asking about ids from a worker is allowed too.
	(void)async_is_finished(id);
	stress->done++;
}

TEST_F(Scheduler, StressBothQueuesAndTimedTasksFromTasks) {
	const int roots = UNDER_TSAN ? 1500 : 4000;
	stress = new Stress();
	for (auto& r : stress->runs) r = 0;

	for (int i = 0; i < roots; ++i) {
		void* arg = (void*)(uintptr_t)i;
		TaskId id = (i % 2) ? async_run_io(stress_root, arg) : async_run(stress_root, arg);
		stress->add_id(id);
		if (i % 64 == 0) async_process_schedule();
	}
	const int expected = 3 * roots;
	uint32_t start = time_ms_current();
	while (stress->done < expected && time_ms_current() - start < 60000) {
		async_process_schedule();
		std::this_thread::sleep_for(std::chrono::microseconds(200));
	}
	ASSERT_EQ(stress->done, expected);

	for (int i = 0; i < roots; ++i) {
		ASSERT_EQ(stress->runs[i].load(), 1) << i;
		ASSERT_EQ(stress->runs[i + 10000].load(), 1) << i;
		ASSERT_EQ(stress->runs[i + 20000].load(), 1) << i;
	}
	// One sequence of ids, each handed out once, every one finished.
	std::vector<TaskId> ids = stress->ids;
	ASSERT_EQ(ids.size(), (size_t)expected);
	std::sort(ids.begin(), ids.end());
	for (size_t i = 0; i < ids.size(); ++i) {
		ASSERT_EQ(ids[i], (TaskId)(i + 1));
		ASSERT_TRUE(async_is_finished(ids[i])) << ids[i];
	}
	EXPECT_FALSE(async_is_finished((TaskId)expected + 1));
	delete stress;
}

// --- Shutdown and critical sections, in child processes

// The child's log as a stream that tasks can wait on: every line still goes
// to standard error, where the death test reads it.
struct LogWatch {
	std::mutex m;
	std::condition_variable cv;
	std::string text;
};
LogWatch* log_watch;

ssize_t _log_watch_write(void*, const char* buf, size_t n) {
	fwrite(buf, 1, n, stderr);
	std::lock_guard<std::mutex> g(log_watch->m);
	log_watch->text.append(buf, n);
	log_watch->cv.notify_all();
	return (ssize_t)n;
}

void watch_log(void) {
	log_watch = new LogWatch;
	cookie_io_functions_t io = {NULL, _log_watch_write, NULL, NULL};
	FILE* f = fopencookie(NULL, "w", io);
	setvbuf(f, NULL, _IONBF, 0);
	log_file = f;
}

// True once the log holds `line`, false after the timeout.
bool log_shows(const char* line, int timeout_ms = 20000) {
	std::unique_lock<std::mutex> g(log_watch->m);
	return log_watch->cv.wait_for(g, std::chrono::milliseconds(timeout_ms),
	                              [&] { return log_watch->text.find(line) != std::string::npos; });
}

std::atomic<bool> task_started{false};
std::atomic<bool> dropped_ran{false};

// Holds the io worker until close has stopped both queues. Its sign is the
// idle general worker leaving: that happens only once close has stopped the
// queues, the io queue first.
void busy_until_close_task(void*) {
	task_started = true;
	if (!log_shows("INFO: Thread async 0 exiting\n")) _exit(3);
}

void dropped_task(void*) { dropped_ran = true; }

TEST(SchedulerDeathTest, CloseDropsWaitingWorkAndWarns) {
	EXPECT_EXIT(
	    {
		    alarm(30);  // a hang ends the child by signal, not with status 0
		    watch_log();
		    _async_init();
		    TaskId general = async_run(noop, NULL);
		    while (!async_is_finished(general)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
		    async_run_io(busy_until_close_task, NULL);  // running when close begins
		    async_run_io(dropped_task, NULL);           // still waiting: dropped
		    async_schedule(noop, 1000000, NULL);
		    while (!task_started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
		    _async_close();
		    exit(dropped_ran ? 2 : 0);
	    },
	    testing::ExitedWithCode(0),
	    "INFO: Created thread io\n"
	    "(.|\n)*INFO: Stopping worker threads...\n"
	    "INFO: Thread async 0 exiting\n"
	    "INFO: Thread io exiting\n"
	    "WARNING: Closing scheduler with unfinished tasks!\n"
	    "WARNING: Closing task state tracker with unfinished tasks!\n$");
}

// Runs on the io worker while close is stopping it, and queues more work on
// both queues: close must neither wait for that work nor start a worker.
void queue_during_close_task(void*) {
	task_started = true;
	if (!log_shows("INFO: Stopping worker threads...\n")) _exit(3);
	// Close stops the queues right after that line, under the thread table's
	// section; the margin keeps the calls below after it.
	std::this_thread::sleep_for(std::chrono::milliseconds(200));
	async_run_io(noop, NULL);
	async_run(noop, NULL);
	async_schedule(noop, 0, NULL);
}

TEST(SchedulerDeathTest, WorkQueuedDuringCloseIsDroppedWithoutHanging) {
	EXPECT_EXIT(
	    {
		    alarm(20);  // a hang ends the child by signal, not with status 0
		    watch_log();
		    _async_init();
		    async_run_io(queue_during_close_task, NULL);
		    while (!task_started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
		    _async_close();
		    exit(0);
	    },
	    testing::ExitedWithCode(0),
	    "INFO: Stopping worker threads...\n"
	    "INFO: Thread io exiting\n"
	    "WARNING: Closing task state tracker with unfinished tasks!\n$");
}

TEST(SchedulerDeathTest, CleanCloseHasNoWarnings) {
	EXPECT_EXIT(
	    {
		    _async_init();
		    TaskId id = async_run(noop, NULL);
		    while (!async_is_finished(id)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
		    async_schedule(noop, 0, NULL);
		    _async_close();  // runs the due timed task itself
		    fprintf(stderr, "closed\n");
		    exit(0);
	    },
	    testing::ExitedWithCode(0), "Created thread async 0\n(.|\n)*INFO: Thread async 0 exiting\nclosed\n$");
}

TEST(SchedulerDeathTest, CriticalSectionsAreHandedOutInOrderUpToTheLast) {
	EXPECT_EXIT(
	    {
		    _async_init();
		    if (async_make_cs() != 4 || async_make_cs() != 5 || async_make_cs() != 6) exit(2);
		    for (uint32_t expected = 7; expected < 16; ++expected) {
			    uint32_t cs = async_make_cs();
			    if (cs != expected) exit(3);
			    async_enter_cs(cs);
			    async_leave_cs(cs);
		    }
		    async_make_cs();
		    exit(0);
	    },
	    testing::ExitedWithCode(1), "ERROR: Unable to make critical section: all 16 are in use");
}

// Two threads bump a counter under one section: no increment may be lost.
void sections_as_locks(void) {
	uint32_t cs = async_make_cs();
	long counter = 0;
	auto bump = [&] {
		for (int i = 0; i < 100000; ++i) {
			async_enter_cs(cs);
			counter++;
			async_leave_cs(cs);
		}
	};
	std::thread a(bump);
	std::thread b(bump);
	a.join();
	b.join();
	exit(counter == 200000 ? 0 : 2);
}

TEST(SchedulerDeathTest, SectionsWorkAsLocksAcrossThreads) {
	EXPECT_EXIT(sections_as_locks(), testing::ExitedWithCode(0), "");
}

}  // namespace
