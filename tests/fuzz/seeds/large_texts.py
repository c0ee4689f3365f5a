#!/usr/bin/env python3
"""Large shader texts of the size classes, as seeds for the text fuzz targets.

    python3 tests/fuzz/seeds/large_texts.py <target> <folder> [bytes]

Writes, for fuzz_shader_preprocessor and fuzz_hlsl (nothing for any other
target), one text of each class of about `bytes` (default 900,000, under a
-max_len of 1 MiB) into <folder>: definitions with many parameters or body
names, runs of qualifiers, many declarators or file-scope items with a '<',
many const parameters, line breaks and "#line" lines. Each class once took a
pass time growing with the square of its size. The HLSL texts end in a step
the outline check refuses: compiled whole, texts this large keep glslang
busy past the fuzzer's time-out under the sanitizers. scripts/fuzz.sh runs this into
the build corpus before each run; the committed seeds are small ones made the
same way (bytes 60000).
"""
import os
import sys

MAIN = "float4 main() : COLOR { return 0; }\n"
# For fuzz_hlsl: a main the outline check refuses after all its passes have
# read the text, so that glslang does not spend the run's time on the seed.
REFUSED_MAIN = "float4 main() : COLOR { return 1++; }\n"


def fill(make, size):
    """make(n) for the largest n (doubling, then halving steps) under size."""
    n = 1
    while len(make(n * 2)) <= size:
        n *= 2
    step = n // 2
    while step:
        if len(make(n + step)) <= size:
            n += step
        step //= 2
    return make(n)


def classes(MAIN):
    return {
        "define-parameters": lambda n: "#define F(" + ",".join("a%d" % i for i in range(n)) +
        ") a%d\n" % (n - 1) + MAIN,
        "define-body-names": lambda n: "#define F(" + ",".join("p%d" % i for i in range(n)) + ") " +
        " ".join("n%d" % i for i in range(2 * n)) + "\n" + MAIN,
        "const-parameters": lambda n: "float h(" + ", ".join("const float a%d" % i for i in range(n)) +
        ") { return 0; }\n" + MAIN,
        "const-words": lambda n: "float4 main() : COLOR { " + "const " * n + "float x = 1; return x; }\n",
        "uniform-words": lambda n: "uniform " * n + "float4 k;\nfloat4 main() : COLOR { return k; }\n",
        "declarators": lambda n: "static float x = 0;\nstatic bool " +
        ",\n".join("b%d = x < 1" % i for i in range(n)) + ";\n" + MAIN,
        "items": lambda n: "static float x = 0;\n" + "".join("static bool a%d = x < 1;\n" % i
                                                            for i in range(n)) + MAIN,
        "line-breaks": lambda n: "\n" * n + MAIN,
        "line-directives": lambda n: "#line 1\n" * n + MAIN,
    }


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    target, folder = sys.argv[1], sys.argv[2]
    size = int(sys.argv[3]) if len(sys.argv) > 3 else 900000
    # The first byte: fuzz_hlsl's profile (ps_2_0), the preprocessor's HLSL
    # dialect (an even byte).
    first = {"fuzz_hlsl": b"\x04", "fuzz_shader_preprocessor": b"\x00"}.get(target)
    if first is None:
        return
    os.makedirs(folder, exist_ok=True)
    main_function = REFUSED_MAIN if target == "fuzz_hlsl" else MAIN
    for name, make in classes(main_function).items():
        with open(os.path.join(folder, "large-%s" % name), "wb") as f:
            f.write(first + fill(make, size - 1).encode())


if __name__ == "__main__":
    main()
