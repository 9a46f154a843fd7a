# Wraps CMake: `make demo` and `make test` do all the set-up on a fresh machine.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build/main
ASAN_BUILD ?= build/asan
CMAKE_FLAGS ?=

.PHONY: all deps deps-test deps-windows build demo test test-main test-asan test-valgrind bench fuzz package windows test-windows package-windows install uninstall clean

# Where make install puts the programs: $(PREFIX)/bin, the manual pages in
# $(PREFIX)/share/man/man1, the README, the licence, the copyright file and
# the changelog in $(PREFIX)/share/doc/dropnote; DESTDIR in front of it all
# for a staged install.
PREFIX ?= /usr/local
DESTDIR ?=
INSTALLED_FILES = bin/dropnote bin/dropnote-inspect bin/dropnote-mkboard \
	share/man/man1/dropnote.1.gz share/man/man1/dropnote-inspect.1.gz \
	share/man/man1/dropnote-mkboard.1.gz share/doc/dropnote/README.md \
	share/doc/dropnote/LICENSE share/doc/dropnote/copyright share/doc/dropnote/changelog.gz

all: build

# What a step needs from Debian's packages, installed when missing.
deps:
	sh tools/deps.sh build

deps-test:
	sh tools/deps.sh test

deps-windows:
	sh tools/deps.sh windows

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	sh tools/demo.sh $(BUILD)

# The whole suite, then again under AddressSanitizer and UndefinedBehaviorSanitizer,
# then the end-to-end tests under valgrind memcheck.
test: deps-test
	$(MAKE) test-main test-asan test-valgrind

test-main: build
	ctest --test-dir $(BUILD) --no-tests=error --output-on-failure -j $(JOBS)
	@sh tools/skips.sh $(BUILD)

test-asan:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DDROPNOTE_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --no-tests=error --output-on-failure -j $(JOBS)

test-valgrind: build
	DROPNOTE_VALGRIND=1 ctest --test-dir $(BUILD) --no-tests=error --output-on-failure -j $(JOBS) -R '^(Post|Failure|Inspect|Hostile|Layout|CodePage)'

bench:
	sh bench/run.sh

fuzz:
	sh fuzz/run.sh $(FUZZ_SECONDS)

package: build
	cd $(BUILD) && cpack -G DEB

# The Windows programs, cross-compiled with mingw-w64 into build/windows.
WINDOWS_BUILD ?= build/windows

windows: deps-windows
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)

# The Windows build under Wine, beside the Linux one.
test-windows: windows build
	sh tests/windows/run.sh $(WINDOWS_BUILD) $(BUILD)

package-windows: windows
	@command -v groff >/dev/null 2>&1 || { echo "the Windows package needs groff for its manual pages: apt-get install groff-base"; exit 1; }
	cd $(WINDOWS_BUILD) && cpack -G ZIP

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"
	install -m 644 LICENSE "$(DESTDIR)$(PREFIX)/share/doc/dropnote/LICENSE"

uninstall:
	for f in $(INSTALLED_FILES); do rm -f "$(DESTDIR)$(PREFIX)/$$f"; done
	-rmdir "$(DESTDIR)$(PREFIX)/share/doc/dropnote" 2>/dev/null

clean:
	rm -rf build
