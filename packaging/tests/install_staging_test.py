#!/usr/bin/python3
"""cmake --install into a staging folder, as a packager runs it:

    install_staging_test.py BUILD_DIR APP_ID

Every expected file lands under the prefix and nothing else; the menu entry,
the metainfo and the icons pass the checks of installed_tree.py, and
appstreamcli accepts the staged tree as a whole.
"""
import os
import shutil
import subprocess
import sys
import tempfile

import installed_tree


def main():
    build_dir, app_id = sys.argv[1:3]
    staging = tempfile.mkdtemp(prefix="velmora-install-staging-")
    try:
        prefix = os.path.join(staging, "usr")
        subprocess.run(["cmake", "--install", build_dir, "--prefix", prefix],
                       check=True, stdout=subprocess.DEVNULL)
        problems = installed_tree.check(prefix, app_id)
        # The tree as software centres read it: metainfo, entry and icon together.
        status, out = installed_tree.run("appstreamcli", "validate-tree", "--no-net", staging)
        if status != 0:
            problems.append(f"appstreamcli validate-tree --no-net failed: {out}")
    finally:
        shutil.rmtree(staging, ignore_errors=True)
    if problems:
        sys.exit("FAIL:\n  " + "\n  ".join(problems))
    print(f"staged install: {len(installed_tree.expected_files(app_id))} files, all checks passed")


if __name__ == "__main__":
    main()
