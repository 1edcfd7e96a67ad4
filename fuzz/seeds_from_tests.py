#!/usr/bin/env python3
"""Writes candidate seeds for the fuzz targets from the project's tests and test data.

A maintenance tool, not part of the build: run it, then keep only the candidates that add
coverage with libFuzzer's merge, e.g. for the URL target:
    fuzz/seeds_from_tests.py /tmp/seeds
    build-fuzz/fuzz/url_fuzz -merge=1 fuzz/corpus/url /tmp/seeds/url
Candidates: the URL conformance inputs (and the IDNA inputs as hosts), every JSON text
written in the reader and receipt tests, and bookmark records like the bookmark tests'.
"""
import hashlib
import json
import os
import re
import struct
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def write(folder, data):
    if isinstance(data, str):
        data = data.encode("utf-8", "surrogatepass")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, hashlib.sha1(data).hexdigest()), "wb") as f:
        f.write(data)


def url_inputs():
    with open(os.path.join(ROOT, "testdata/url/urltestdata.json"), encoding="utf-8") as f:
        for case in json.load(f):
            if isinstance(case, dict):
                yield case["input"]
                if "href" in case:
                    yield case["href"]
    with open(os.path.join(ROOT, "testdata/url/IdnaTestV2.json"), encoding="utf-8") as f:
        for case in json.load(f):
            if isinstance(case, dict) and case["input"]:
                yield "https://" + case["input"] + "/x"


# C++ string literals of a test source: raw strings and plain quoted strings.
RAW = re.compile(r'R"\((.*?)\)"', re.S)
PLAIN = re.compile(r'(?<![R\w])"((?:[^"\\\n]|\\.)*)"')


def unescape(text):
    try:
        return bytes(text, "utf-8").decode("unicode_escape").encode("latin-1").decode("utf-8")
    except (UnicodeDecodeError, UnicodeEncodeError):
        return None


def json_texts(*sources):
    for source in sources:
        with open(os.path.join(ROOT, source), encoding="utf-8") as f:
            code = f.read()
        for literal in RAW.findall(code):
            yield literal
        for literal in PLAIN.findall(code):
            text = unescape(literal)
            if text and text.strip()[:1] in ("{", "["):
                yield text


def bookmark(kind, identity, path, version=1, magic=b"HFBM"):
    identity, path = identity.encode(), path.encode("utf-8", "surrogateescape")
    return (magic + bytes([version, kind]) + struct.pack(">H", len(identity)) + identity +
            struct.pack(">I", len(path)) + path)


def main(out):
    for text in url_inputs():
        write(os.path.join(out, "url"), text)
    for text in json_texts("desktop/tests/wire_readers_test.cpp", "desktop/tests/commands_test.cpp",
                           "desktop/tests/e2e/testhost_e2e.cpp"):
        write(os.path.join(out, "wire"), text)
    for text in json_texts("core/tests/receipt_test.cpp"):
        write(os.path.join(out, "receipt"), text)
    identity = "unix:2049:1234567:1700000000:123456789"
    for data in (bookmark(1, identity, "/home/u/a.txt"), bookmark(2, identity, "/home/u/docs"),
                 bookmark(1, "unix:1:2:-3:-4", "/"), bookmark(1, identity, "/名/文件.txt"),
                 bookmark(3, identity, "/a"), bookmark(1, identity, "a.txt"),
                 bookmark(1, identity, "/a", version=2), bookmark(1, "unix:1:2", "/a"),
                 b"book\x00\x00\x00\x30mark"):
        write(os.path.join(out, "bookmark"), data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "seeds")
