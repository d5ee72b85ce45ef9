# Front door for people: `make demo` runs Quillon against the built-in
# simulated phone, `make test` installs what is missing, builds and runs
# every test. Both are safe to run again.
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= 2
CMAKE_FLAGS ?=

.PHONY: all deps configure build test test-asan test-tsan fuzz demo package clean

all: build

deps:
	bash scripts/install-deps.sh

# Line tables are all the debug information the plain build needs (stack
# traces with file and line); full debug information costs a third more
# compile time.
RELEASE_FLAGS ?= -O2 -g1 -DNDEBUG

configure:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$(RELEASE_FLAGS)" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$(RELEASE_FLAGS)" $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j$(JOBS)

# Every test: the unit and end-to-end suite, then the same suite once more
# under AddressSanitizer and UndefinedBehaviorSanitizer.
test: deps
	$(MAKE) build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS) --timeout 300
	$(MAKE) test-asan

test-asan:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQUILLON_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j$(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp ctest --output-on-failure -j$(JOBS) --timeout 600

# The threaded tests (connection thread and its requests, synchronisation
# workers, the address-book watch, link readers, several processes at once)
# under ThreadSanitizer. Run it before resolving anything that touches
# threads; CI keeps AddressSanitizer and UndefinedBehaviorSanitizer.
TSAN_BUILD ?= build-tsan
TSAN_TESTS ?= ConnectionThread|MessageQueue|AppCore|FileReplace|FilePhonebook|SyncTest|AddressBook|PhonebookSafety|SmsSafety|SmsPhoneTest|MonitorTest|PhoneLink|SerialLink|FakeLink|IrdaLink|BluetoothLink
test-tsan:
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) \
	  -DCMAKE_C_FLAGS="-fsanitize=thread" -DCMAKE_CXX_FLAGS="-fsanitize=thread" \
	  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread"
	cmake --build $(TSAN_BUILD) -j$(JOBS)
	cd $(TSAN_BUILD) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --output-on-failure -j$(JOBS) --timeout 900 -R '$(TSAN_TESTS)'

# libFuzzer targets, built with clang; run one with e.g.
#   build-fuzz/fuzz/codec/fuzz_seven_to_eight -max_total_time=60
fuzz: deps
	cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DQUILLON_FUZZ=ON -DQUILLON_TESTS=OFF \
	  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
	cmake --build build-fuzz -j$(JOBS)

demo: deps
	$(MAKE) build
	$(BUILD)/app/quillon demo

# The Debian package (build/quillon_<version>_<arch>.deb), from a build of
# everything; `sudo dpkg -i` installs it, docs/installation.md says more.
package: deps
	$(MAKE) build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) build-fuzz
