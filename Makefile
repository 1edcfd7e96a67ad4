# The two set-up commands of the README, plus the benchmarks.
#   make run    build everything and start the app
#   make test   build with AddressSanitizer and UndefinedBehaviorSanitizer and run every test
#   make bench  build optimised and run the benchmarks
JOBS ?= $(shell nproc)
WERROR ?= 0
CMAKE_FLAGS := -G Ninja -DHOLLYFERN_WERROR=$(if $(filter 1,$(WERROR)),ON,OFF)

.PHONY: run test bench deps build build-test build-bench clean

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B build $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build -j $(JOBS)

run: build
	build/desktop/hollyfern

build-test: deps
	cmake -S . -B build-test $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DHOLLYFERN_SANITIZE=ON
	cmake --build build-test -j $(JOBS)

test: build-test
	cd build-test && ctest --output-on-failure -j $(JOBS)

build-bench: deps
	cmake -S . -B build-bench $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DHOLLYFERN_BENCH=ON
	cmake --build build-bench -j $(JOBS)

# BENCH_ARGS passes options on to the search benchmark, e.g. BENCH_ARGS=--documents=1000000;
# PASS_BENCH_ARGS to the catalog pass benchmark, e.g. PASS_BENCH_ARGS=--tree=/var/tmp/pass-tree;
# SCAN_BENCH_ARGS to the scan benchmark, e.g. SCAN_BENCH_ARGS=--files=1000000;
# BACKUP_BENCH_ARGS to the backup and restore benchmark, e.g. BACKUP_BENCH_ARGS=--files=1000000
bench: build-bench
	./build-bench/bench/search_bench $(BENCH_ARGS)
	./build-bench/bench/pass_bench $(PASS_BENCH_ARGS)
	./build-bench/bench/scan_bench $(SCAN_BENCH_ARGS)
	./build-bench/bench/backup_bench $(BACKUP_BENCH_ARGS)

clean:
	rm -rf build build-test build-bench
