# SPDX-License-Identifier: Apache-2.0
"""Every key of params that a method reads is one the daemon's decoder keeps: the list
kParamKeys in src/methods/params.h against the readers' calls in src/methods/ (getString,
getInt, getFlag with a literal key). A key read but not listed would always read as
absent, since the decoder drops it; a key listed but read nowhere costs memory for
nothing.

    python3 param_keys_check.py SOURCE_DIR
"""

import pathlib
import re
import sys

READ = re.compile(r"\bget(?:String|Int|Flag)\(\s*params\s*,\s*\"([^\"]*)\"")


def main():
    source = pathlib.Path(sys.argv[1])
    methods = source / "src" / "methods"
    header = (methods / "params.h").read_text()
    listed = re.search(r"kParamKeys\s*=\s*\{([^}]*)\}", header)
    if not listed:
        print("no kParamKeys in %s" % (methods / "params.h"))
        return 1
    kept = set(re.findall(r"\"([^\"]*)\"", listed.group(1)))
    read = {}
    for path in sorted(methods.glob("*.cc")):
        for key in READ.findall(path.read_text()):
            read.setdefault(key, path.relative_to(source))
    problems = ["%s reads the params key \"%s\", which kParamKeys in src/methods/params.h lacks: "
                "the daemon's decoder drops it" % (where, key)
                for key, where in sorted(read.items()) if key not in kept]
    problems += ["kParamKeys lists \"%s\", which no method reads" % key for key in sorted(kept - set(read))]
    for problem in problems:
        print(problem)
    if not read:
        print("no reader calls found under %s" % methods)
        return 1
    print("%d keys read, all kept" % len(read) if not problems else "%d problems" % len(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
