# The two set-up commands of the README, plus the benchmarks and what CI checks besides.
#   make run           build the app (and only what it needs) and start it
#   make build         build every target of the app's tree, its tests among them
#   make test          build with AddressSanitizer and UndefinedBehaviorSanitizer and run every test
#   make bench         build optimised and run the benchmarks
#   make tsan          build with ThreadSanitizer and run the concurrency tests
#   make format-check  fail when clang-format would change a tracked C++ source, when a
#                      core or desktop module includes one from a layer above it or is in no
#                      layer (core/README.md, desktop/README.md), when Prettier would change a
#                      file of the page, or ESLint finds a fault in the page or the bridge script
#   make fuzz          build the fuzz targets with clang and run each for FUZZ_SECONDS
#   make build-fuzz    the clang tree: the fuzz targets, and core and the desktop back end
#                      compiled with clang's lock annotation check (sync.h)
JOBS ?= $(shell nproc)
WERROR ?= 0
CMAKE_FLAGS := -G Ninja -DHOLLYFERN_WERROR=$(if $(filter 1,$(WERROR)),ON,OFF)

# Seconds each fuzz target runs in `make test` and in `make fuzz` (as many targets at once as
# there are processors: on two, the total is this times half the number of targets).
TEST_FUZZ_SECONDS ?= 15
FUZZ_SECONDS ?= 600
# The fuzz build needs clang and never -Werror: its warnings differ from GCC's. Only the lock
# check's warnings (-Wthread-safety, core/CMakeLists.txt and desktop/CMakeLists.txt) are errors.
FUZZ_CMAKE_FLAGS := -G Ninja -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_BUILD_TYPE= -DCMAKE_CXX_FLAGS="-O1 -g1" -DCMAKE_C_FLAGS="-O1 -g1" -DHOLLYFERN_FUZZ=ON \
  -DHOLLYFERN_TESTS=OFF

.PHONY: run test bench fuzz tsan format-check deps configure-build build build-test build-bench \
  build-fuzz build-tsan clean

deps:
	@scripts/install-deps

configure-build: deps
	cmake -S . -B build $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure-build
	cmake --build build -j $(JOBS)

# The app with its page, not the test programs and fuzz replays of the same tree: a first run
# takes about a third of the build steps of `make build`.
run: configure-build
	cmake --build build -j $(JOBS) --target hollyfern
	build/desktop/hollyfern

build-test: deps
	cmake -S . -B build-test $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DHOLLYFERN_SANITIZE=ON
	cmake --build build-test -j $(JOBS)

test: build-test build-fuzz
	cd build-test && ctest --output-on-failure -j $(JOBS)
	scripts/fuzz build-fuzz $(TEST_FUZZ_SECONDS)

build-fuzz: deps
	cmake -S . -B build-fuzz $(FUZZ_CMAKE_FLAGS)
	cmake --build build-fuzz -j $(JOBS) --target fuzzers hollyfern_desktop_lock_check

fuzz: build-fuzz
	scripts/fuzz build-fuzz $(FUZZ_SECONDS)

# The shipped programs and the benchmarks: a tree that runs no test builds none.
build-bench: deps
	cmake -S . -B build-bench $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DHOLLYFERN_BENCH=ON \
	  -DHOLLYFERN_TESTS=OFF
	cmake --build build-bench -j $(JOBS)

# BENCH_ARGS passes options on to the search benchmark; by default a million documents in a
# catalog kept in the bench tree between runs (its state is checked before every run);
# PASS_BENCH_ARGS to the catalog pass benchmark, e.g. PASS_BENCH_ARGS=--tree=/var/tmp/pass-tree;
# SCAN_BENCH_ARGS to the scan benchmark, e.g. SCAN_BENCH_ARGS=--files=1000000;
# LIST_BENCH_ARGS to both runs of the list benchmark (100,000 files, then a million in a
# catalog kept in the bench tree), e.g. LIST_BENCH_ARGS=--calls=50;
# WATCHER_BENCH_ARGS to the folder watcher benchmark, e.g. WATCHER_BENCH_ARGS=--tree=/var/tmp/watch-tree;
# LANES_BENCH_ARGS to the search lane benchmark, e.g. LANES_BENCH_ARGS=--documents=20000;
# BACKUP_BENCH_ARGS to the backup and restore benchmark, e.g. BACKUP_BENCH_ARGS=--files=1000000;
# LOAD_BENCH_ARGS to the concurrent load benchmark, e.g. LOAD_BENCH_ARGS=--seconds=300;
# WINDOW_BENCH_ARGS to the window's reload, scroll and save benchmark, e.g.
# WINDOW_BENCH_ARGS=--files=20000 or WINDOW_BENCH_ARGS=--saves=20 (7 saves by default);
# TYPING_BENCH_ARGS to both runs of the typing benchmark, e.g. TYPING_BENCH_ARGS=--queries=50.
# The window benchmarks run the real window on a virtual display.
BENCH_ARGS ?= --documents=1000000 --queries=30 --database=build-bench/search-1m.sqlite3
WINDOW_DISPLAY := xvfb-run -a -s "-screen 0 1600x1000x24"
bench: build-bench
	./build-bench/bench/search_bench $(BENCH_ARGS)
	./build-bench/bench/pass_bench $(PASS_BENCH_ARGS)
	./build-bench/bench/scan_bench $(SCAN_BENCH_ARGS)
	./build-bench/bench/list_bench $(LIST_BENCH_ARGS)
	./build-bench/bench/list_bench --files=1000000 --database=build-bench/list-1m.sqlite3 \
	  $(LIST_BENCH_ARGS)
	cd web && TZ=Europe/Berlin node tests/flows/run.mjs --page ../build-bench/web/dist --suite scale
	./build-bench/bench/watcher_bench $(WATCHER_BENCH_ARGS)
	./build-bench/bench/lanes_bench $(LANES_BENCH_ARGS)
	./build-bench/bench/backup_bench $(BACKUP_BENCH_ARGS)
	./build-bench/bench/load_bench $(LOAD_BENCH_ARGS)
	./build-bench/bench/title_bench
	$(WINDOW_DISPLAY) ./build-bench/bench/window_cost_bench --saves=7 $(WINDOW_BENCH_ARGS)
	$(WINDOW_DISPLAY) ./build-bench/bench/typing_bench --documents=100000 $(TYPING_BENCH_ARGS)
	$(WINDOW_DISPLAY) ./build-bench/bench/typing_bench --documents=1000000 \
	  --database=build-bench/typing-1m.sqlite3 $(TYPING_BENCH_ARGS)

# The tests whose threads meet: locks, the read frame, concurrent mutations, search
# cancellation, the scan with its walker thread, the worker pools, the scan trigger and the
# command frame. Selected by test name (suite and case), so they stay selected wherever their
# files live.
TSAN_TESTS := ^(SharedLock|PoisonableMutex|Handoff|ReadFrame|WriteFrame|SearchCancellation|ScanRoot|ScanAll|WorkerPool|BlockingPool|RunBlocking|KickScan|CommandFrame|FolderWatchTest|Watcher|WatcherPressure|SearchCommands|StoreLoad)\.|^MutationsTest\.(ConcurrentRequestsWithOneIdApplyOnce|WaitsForAReadHoldingTheSharedLock)$$

# Only the test programs that hold them are built (a whole second sanitizer build would double
# CI's time); a program renamed without this list fails the build rather than going unchecked.
TSAN_TARGETS := sync_test handoff_test frames_test mutations_test search_test catalog_test \
  concurrent_load_test \
  desktop_executors_test desktop_scan_trigger_test desktop_commands_test \
  desktop_folder_watch_test desktop_watcher_test desktop_search_commands_test

build-tsan: deps
	cmake -S . -B build-tsan $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DHOLLYFERN_TSAN=ON
	cmake --build build-tsan -j $(JOBS) --target $(TSAN_TARGETS)

tsan: build-tsan
	cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --output-on-failure -j $(JOBS) --no-tests=error -R '$(TSAN_TESTS)'

format-check:
	git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
	scripts/check-layers
	scripts/check-web

clean:
	rm -rf build build-test build-bench build-tsan build-fuzz
