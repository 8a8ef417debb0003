# Zorvane KL launcher: build, test and tooling commands.
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
WIN_BUILD  ?= build-win
WIN_THIRD_PARTY ?= $(WIN_BUILD)/third_party
JOBS       ?= $(shell nproc)
GENERATOR  := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
CTEST_ARGS ?= --output-on-failure -j $(JOBS)

.PHONY: all deps configure test check format-check test-asan test-tsan windows test-windows installer package fuzz demo format clean

all: configure
	cmake --build $(BUILD) -j $(JOBS)

deps:
	@scripts/install-deps.sh

configure:
	@test -f $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo

# Everything: the formatting, the Linux tests, again under AddressSanitizer + UBSan and under
# ThreadSanitizer, then the Windows build's tests under Wine.
test: deps format-check check
	$(MAKE) test-asan
	$(MAKE) test-tsan
	$(MAKE) test-windows

# The inner loop: the Linux build and its tests only.
check: deps
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOR_WERROR=ON
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest $(CTEST_ARGS)

test-asan:
	cmake -S . -B $(ASAN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DZOR_WERROR=ON -DZOR_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ZOR_SANITIZED=1 ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest $(CTEST_ARGS)

# Optimised, as ThreadSanitizer slows every memory access; a race report fails its test. The
# suppressions name only uninstrumented third-party code.
test-tsan:
	cmake -S . -B $(TSAN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOR_WERROR=ON -DZOR_SANITIZE=thread
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	cd $(TSAN_BUILD) && ZOR_SANITIZED=1 TSAN_OPTIONS="second_deadlock_stack=1 suppressions=$(abspath tests/support/tsan.supp)" ctest $(CTEST_ARGS)

# ZorLauncher.exe and the Windows test programs, cross-built with mingw-w64; their tests run
# under Wine against the servers of the Linux build, which is built for them first.
windows: deps
	scripts/windows-deps.sh $(WIN_THIRD_PARTY)
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS) --target zor-loopback-host zor-publish zor-devserver
	cmake -S . -B $(WIN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DZOR_WERROR=ON \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DZOR_THIRD_PARTY=$(abspath $(WIN_THIRD_PARTY))/prefix -DZOR_HOST_BUILD=$(abspath $(BUILD))
	cmake --build $(WIN_BUILD) -j $(JOBS)

# The prefix is made (and Wine started once) before the tests run side by side.
test-windows: windows
	scripts/wine-run.sh $(abspath $(WIN_BUILD))/wine - cmd /c exit 0
	cd $(WIN_BUILD) && ctest $(CTEST_ARGS)

# What players install: the Windows setup program $(WIN_BUILD)/ZorLauncherSetup.exe (NSIS) and
# the Linux per-user package $(BUILD)/zorlauncher-linux-x86_64.tar.gz. LAUNCHER_JSON=<file>
# puts that launcher.json beside the launcher, for an operator's own server.
installer: windows
	installer/windows/make_setup.sh $(WIN_BUILD)/ZorLauncher.exe $(WIN_BUILD)/ZorLauncherSetup.exe $(LAUNCHER_JSON)

package: deps configure
	cmake --build $(BUILD) -j $(JOBS) --target ZorLauncher
	installer/linux/make_package.sh $(BUILD)/ZorLauncher $(BUILD)/zorlauncher-linux-x86_64.tar.gz $(LAUNCHER_JSON)

# libFuzzer targets in $(FUZZ_BUILD), each run for FUZZ_SECONDS.
FUZZ_SECONDS ?= 60
fuzz: deps
	FUZZ_BUILD=$(FUZZ_BUILD) FUZZ_SECONDS=$(FUZZ_SECONDS) JOBS=$(JOBS) fuzz/run.sh

demo: deps configure
	@scripts/demo.sh

# Debian's clang-format 14: another version formats some constructs differently.
CLANG_FORMAT ?= clang-format-14
FORMATTED = find src tests tools bench fuzz -name '*.cpp' -o -name '*.h'

format:
	$(FORMATTED) | xargs $(CLANG_FORMAT) -i

# Fails on a file that `make format` would change, and names it.
format-check: deps
	$(FORMATTED) | xargs $(CLANG_FORMAT) --dry-run -Werror

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(WIN_BUILD) build-bench demo
