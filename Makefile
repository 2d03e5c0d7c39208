# Entry points for people and CI. Everything builds in build/ with CMake.
BUILD_DIR ?= build
JOBS ?= 8
CMAKE_FLAGS ?=

# The version the binary reports and installs as: the VERSION file, unless
# given (make build VERSION=1.2.3). The mirror layout needs a semantic
# version, so a "dev" build installs as 0.0.0-dev.
VERSION ?= $(shell sed -n '1{s/^v//;p;}' VERSION)
INSTALL_VERSION = $(shell echo "$(VERSION)" | sed 's/^v//; s/^dev$$/0.0.0-dev/')
OS_ARCH = $(shell echo "$$(uname -s | tr A-Z a-z)_$$(uname -m | sed 's/x86_64/amd64/; s/aarch64/arm64/')")
PLUGIN_DIR = $(HOME)/.terraform.d/plugins/registry.terraform.io/kestrelon/kestrelon/$(INSTALL_VERSION)/$(OS_ARCH)
DIST_DIR ?= dist

.PHONY: build test bench bench-go install release release-check release-check-arm64 docs docs-check examples-check demo clean format format-check asan tsan fuzz load lint gen-check

# Tests and benchmarks on, also in a build directory that `make demo` configured without them.
build:
	cmake -S . -B $(BUILD_DIR) -DPROVIDER_VERSION=$(VERSION) -DKESTRELON_BUILD_TESTS=ON -DKESTRELON_BUILD_BENCH=ON \
		$(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j$(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j4

# Every benchmark: the micro benchmarks and whole processes in bench/, then
# plan, apply and destroy of 10, 100 and 500 collections next to
# terraform_data (BENCH_SIZES, BENCH_ROUNDS). Figures only: nothing here is a
# pass/fail goal. The end-to-end parts skip without terraform on PATH. Plugin
# CPU time per resource (N 100 -> 500) of the build's binary. With
# BENCH_RELEASE=<binary> another binary (the release one) takes turns with it
# in the same runs.
BENCH_SIZES ?= 10,100,500
BENCH_ROUNDS ?= 5
bench: build
	@for b in $$(find $(BUILD_DIR)/bench -name '*_bench' -type f -perm -u+x | sort); do \
		echo "== $$b"; $$b || exit 1; done
	@echo "== bench/plugin/apply_bench.sh"; bench/plugin/apply_bench.sh $(BUILD_DIR)/e2e-providers 100 3 || [ $$? -eq 77 ]
	@echo "== bench/e2e/lifecycle_bench.py"; python3 bench/e2e/lifecycle_bench.py \
		$(BUILD_DIR)/terraform-provider-kestrelon $(BUILD_DIR)/tools/mock-api/kestrelon-mock-api \
		$(BUILD_DIR)/bench/e2e/resources_e2e_bench --sizes $(BENCH_SIZES) --rounds $(BENCH_ROUNDS) \
		$(if $(BENCH_RELEASE),--also release=$(BENCH_RELEASE)) || [ $$? -eq 77 ]
	@echo "== bench/plugin/cpu_per_resource.py"; python3 bench/plugin/cpu_per_resource.py \
		$(BUILD_DIR)/tools/mock-api/kestrelon-mock-api $(BUILD_DIR)/bench/e2e/resources_e2e_bench \
		dev=$(BUILD_DIR)/terraform-provider-kestrelon $(if $(BENCH_RELEASE),release=$(BENCH_RELEASE)) \
		--rounds $(BENCH_ROUNDS) || [ $$? -eq 77 ]

# The same figures for terraform_data, a minimal Go provider (bench/go-minimal:
# go-plugin with AutoMTLS, net/http, no framework) and this provider, with
# BENCH_RELEASE=<binary> its release binary too, in one run with turns
# rotated. Installs the Go packages it needs; not part of bench, test or CI.
bench-go: build
	scripts/install-deps.sh bench-go
	bench/go-minimal/build.sh $(BUILD_DIR)/go-minimal/terraform-provider-kestrelon
	bench/go-minimal/same_run.sh $(BUILD_DIR) $(BUILD_DIR)/go-minimal/terraform-provider-kestrelon $(BENCH_ROUNDS)

# A stripped copy in the local filesystem mirror, which terraform init
# searches without any CLI configuration.
install: build
	mkdir -p $(PLUGIN_DIR)
	strip --strip-all -o $(PLUGIN_DIR)/terraform-provider-kestrelon_v$(INSTALL_VERSION) \
		$(BUILD_DIR)/terraform-provider-kestrelon
	@echo "installed $(PLUGIN_DIR)/terraform-provider-kestrelon_v$(INSTALL_VERSION)"

# $(DIST_DIR)/terraform-provider-kestrelon_<version>_<os_arch>.zip for each
# of RELEASE_PLATFORMS (one self-contained binary each, for glibc 2.31 and
# later, with LICENSE and THIRD_PARTY_NOTICES), the manifest, SHA256SUMS and,
# given a key, SHA256SUMS.sig (scripts/release.sh says how). The first run
# makes the C library and libcurl it links with (scripts/release_deps.sh).
RELEASE_PLATFORMS ?= linux_amd64 linux_arm64
release:
	scripts/install-deps.sh build release
	JOBS=$(JOBS) scripts/release.sh $(INSTALL_VERSION) $(DIST_DIR) $(RELEASE_PLATFORMS)

# The release checked as a user's host would run it (scripts/release_check.sh):
# linux_amd64 in minimal Debian 11 and Debian 12 roots, linux_arm64 in a
# Debian 11 arm64 root under qemu-user-static. Both need root and network
# access to Debian's archive for the first roots.
release-check: build
	scripts/install-deps.sh build release
	JOBS=$(JOBS) RELEASE_PLATFORMS=linux_amd64 scripts/release_check.sh $(BUILD_DIR)/tools/mock-api/kestrelon-mock-api
release-check-arm64: build
	scripts/install-deps.sh build release
	JOBS=$(JOBS) RELEASE_PLATFORMS="linux_amd64 linux_arm64" scripts/release_check.sh $(BUILD_DIR)/tools/mock-api/kestrelon-mock-api

# Registry pages in docs/ from the built binary's schema and examples/.
docs: build
	python3 scripts/gendocs.py --provider $(BUILD_DIR)/terraform-provider-kestrelon --out docs

# Fails when the committed pages differ from what `make docs` writes.
docs-check: build
	python3 scripts/gendocs.py --provider $(BUILD_DIR)/terraform-provider-kestrelon --out docs --check

# terraform init, validate and fmt -check in every examples/ directory.
examples-check: build
	python3 scripts/check_examples.py --provider $(BUILD_DIR)/terraform-provider-kestrelon

# Runs examples/quickstart against tools/mock-api and prints its outputs; the
# script installs what building and running need and builds only the provider
# and the stand-in.
demo:
	BUILD_DIR=$(BUILD_DIR) JOBS=$(JOBS) scripts/demo.sh

# Sanitizer lanes (clang ASan+UBSan with every test and a short fuzz run;
# ThreadSanitizer over the threaded tests) and longer fuzzing:
# make fuzz FUZZ_SECONDS=600.
asan tsan fuzz:
	@scripts/install-deps.sh sanitizers
	JOBS=$(JOBS) scripts/sanitizers.sh $@

# The load test at full size (CI runs it with 100 resources).
load: build
	LOAD_RESOURCES=$${LOAD_RESOURCES:-300} python3 tests/e2e/resources/load_e2e.py \
	  $(BUILD_DIR)/terraform-provider-kestrelon $(BUILD_DIR)/tools/mock-api/kestrelon-mock-api

# C++ sources follow .clang-format; CI fails on a file that does not.
FORMAT_FILES = $(shell find src tests tools bench -name '*.cc' -o -name '*.h')
format:
	@scripts/install-deps.sh lint
	@clang-format -i $(FORMAT_FILES)

format-check:
	@scripts/install-deps.sh lint
	@clang-format --dry-run --Werror $(FORMAT_FILES)
	@echo "format-check: $(words $(FORMAT_FILES)) files follow .clang-format"

# clang-tidy (.clang-tidy) over our sources in src/, JOBS at a time; needs the
# build's compile_commands.json and generated headers, hence build first.
lint: build
	@scripts/install-deps.sh lint
	scripts/lint.sh $(BUILD_DIR) $(JOBS)

# The generated API client must be what gen/*.py writes.
gen-check:
	scripts/gen-check.sh

clean:
	rm -rf $(BUILD_DIR)
