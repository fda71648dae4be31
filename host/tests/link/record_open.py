#!/usr/bin/python3
# A stand-in for a browser or mail program in tests: records the arguments it
# was started with, as a JSON list, in a new file under $VELMORA_RECORD_DIR.
import json
import os
import sys

record_dir = os.environ["VELMORA_RECORD_DIR"]
name = str(os.getpid())
partial = os.path.join(record_dir, "." + name)
with open(partial, "w", encoding="utf-8", errors="surrogateescape") as out:
    json.dump(sys.argv[1:], out)
os.rename(partial, os.path.join(record_dir, name + ".json"))
