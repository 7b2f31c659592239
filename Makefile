# Front door. `make` builds, `make check` runs every test, `make demo` tries
# the program against the simulated modem, `make bench` measures what watching
# costs (idle, and during a countdown) and how soon a call is on the screen
# (with its state file on disk, and without), `make soak` leaves the program
# alone for a year of simulated time, `make fuzz` fuzzes every parser of outside
# bytes (FUZZ_SECONDS each), `make install` installs (PREFIX, default
# /usr/local; DESTDIR for staging), `make deb` builds the Debian package
# (in build-deb/) and checks it with lintian.
MAKEFLAGS += --no-print-directory
BUILD ?= build
SAN_BUILD ?= build-san
FUZZ_BUILD ?= build-fuzz
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
DEB_OUT ?= build-deb

# What a target needs from Debian's archive: tools/setup.sh installs what is
# missing (as root) or says the apt-get line to run, and is silent otherwise.
SETUP = tools/setup.sh

# cmake's own make runs its -j $(JOBS) jobs whatever make check runs beside
# it: it is handed none of make's job slots, which it would only warn about.
CMAKE_BUILD = env -u MFLAGS MAKEFLAGS=--no-print-directory cmake --build

.PHONY: all build sanitized check unit e2e install-check deb-check install deb demo bench soak fuzz fuzz-build format format-check clean

all: build

build:
	@$(SETUP) build
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	$(CMAKE_BUILD) $(BUILD) -j $(JOBS) --target talvex talvex-modem-sim

sanitized:
	@$(SETUP) build
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTALVEX_SANITIZE=ON -DTALVEX_WERROR=ON >/dev/null
	$(CMAKE_BUILD) $(SAN_BUILD) -j $(JOBS)

unit: sanitized
	cd $(SAN_BUILD) && ctest --output-on-failure -j $(JOBS)

e2e: build
	@$(SETUP) e2e
	python3 tests/e2e/run_all.py $(BUILD)

# What `make install` puts in place, the manual page's lint and the service
# unit's verification, in a scratch DESTDIR; the udev rule writer against a
# made-up sysfs.
install-check: build
	@$(SETUP) install-check
	tests/install/check_install.sh $(BUILD)
	tests/install/check_udev_rule.sh

# The Debian package built in a scratch folder and checked (lintian, what
# it holds); skipped, and said so, where the packaging tools are missing
# (`tools/setup.sh deb` installs them).
deb-check:
	tests/install/check_deb.sh

# Everything it needs is asked for first, so that one apt-get line covers it.
# The end-to-end tests, the longest part, begin as soon as the program is
# built; the sanitized build and its unit tests and the install check run
# beside them. Each part's output comes whole once it is over.
check:
	@$(SETUP) build e2e install-check
	@$(MAKE) build
	@$(MAKE) -j3 --output-sync=target e2e unit install-check deb-check

# The C++ sources as .clang-format lays them out: `make format` applies it,
# `make format-check` (run by .ci/run) fails on any file it would change.
FORMATTED = $(shell git ls-files -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'tools/*.cpp' 'tools/*.h' 'bench/*.cpp' 'bench/*.h' 2>/dev/null)
format:
	@$(SETUP) format
	@clang-format -i $(FORMATTED)

format-check:
	@$(SETUP) format
	@clang-format --dry-run --Werror $(FORMATTED) && echo "format: $(words $(FORMATTED)) files as .clang-format lays them out"

install: build
	DESTDIR='$(DESTDIR)' cmake --install $(BUILD) --prefix '$(PREFIX)' --strip

deb:
	@$(SETUP) deb
	JOBS=$(JOBS) tools/make_deb.sh $(DEB_OUT)

demo: build
	tools/demo.sh $(BUILD)

bench: build
	@$(SETUP) e2e
	python3 bench/idle_watch.py $(BUILD)
	python3 bench/ring_to_screen.py $(BUILD)

# A year of rings, noise, line faults, losses of the modem and clock steps
# (daylight saving as central Europe keeps it) on the simulated machine,
# with its figures; `make check` runs the same soak for a week.
# TALVEX_SOAK_SEED=n replays a run, TALVEX_SOAK_DAYS=n sets its length.
SOAK_DAYS ?= 365
soak:
	@$(SETUP) build
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	$(CMAKE_BUILD) $(BUILD) -j $(JOBS) --target talvex_tests
	TZ=Europe/Berlin TALVEX_SOAK_DAYS=$${TALVEX_SOAK_DAYS:-$(SOAK_DAYS)} $(BUILD)/talvex_tests --gtest_filter='Soak.*'

# Each fuzz target (tests/fuzz/) under libFuzzer with ASan and UBSan for
# FUZZ_SECONDS from its corpus, what it finds added to the corpus; `make -j4
# fuzz` runs four at once. `make unit` replays the corpora without clang.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS = modem keys settings state options parmrk
FUZZ_RUNS = $(addprefix fuzz-,$(FUZZ_TARGETS))
.PHONY: $(FUZZ_RUNS)

fuzz: $(FUZZ_RUNS)

fuzz-build:
	@$(SETUP) fuzz
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
		-DTALVEX_SANITIZE=ON -DTALVEX_FUZZ=ON >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(addprefix fuzz_,$(FUZZ_TARGETS))

$(FUZZ_RUNS): fuzz-%: fuzz-build
	tools/fuzz.sh $(FUZZ_BUILD) $* $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(DEB_OUT) $(FUZZ_BUILD)
