# The two commands a newcomer needs, and a few for developers.
.PHONY: test deps build asan tsan fuzz demo appimage clean format

PRESET ?= debug

deps:
	./scripts/install-deps

build: deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET)
	cmake --build --preset $(PRESET) --target appimage

# Everything: installs what is missing, builds, runs every native and page test.
test: build
	ctest --preset $(PRESET)
	@if [ -f ui/package.json ]; then cd ui && npm test; fi

# The player's AppImage: build/release/Quarvelin_Launcher-<version>-x86_64.AppImage.
appimage: deps
	cmake --preset release
	cmake --build --preset release --target appimage

# The native suite under AddressSanitizer and UndefinedBehaviorSanitizer.
asan: deps
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan

# The HTTP, download, launcher and preference suites under ThreadSanitizer. Newer kernels randomise
# mappings more than GCC 12's TSan runtime accepts, so the suite runs without address randomisation
# where allowed.
tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan
	if setarch "$$(uname -m)" -R true 2>/dev/null; then setarch "$$(uname -m)" -R ctest --preset tsan; \
	else ctest --preset tsan; fi

# The readers' libFuzzer harnesses (clang), each run briefly from its seeds (FUZZ_SECONDS each).
FUZZ_SECONDS ?= 20
fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz
	tests/fuzz/run $(FUZZ_SECONDS)

# A local download server with a generated release, and the launcher pointed at it (scripts/demo).
demo: deps
	./scripts/demo

format:
	git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	rm -rf build
