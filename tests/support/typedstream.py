"""Writes typedstreams (the platform's old unkeyed archives) for test fixtures.

Written from the format's public description, apart from the reader under test:
a header (streamer version 4, the signature "typedstream" for big-endian numbers
or "streamtyped" for little-endian, the system version), then groups of typed
values, each a type encoding as a shared string followed by one value per type.
Numbers take one byte unless they fall among the tags: 0x81 and a 2-byte number,
0x82 and a 4-byte number, 0x83 and a float or double. 0x84 starts something new,
0x85 is nil (and ends a class chain), 0x86 ends an object; references count from
-110 (0x92) in two tables: shared strings, and objects with classes and C strings.

    w = Writer(big_endian=True)
    data = w.archive(["title", b"bytes", {"key": 1}])

Python values map to the platform's classes: str NSString, bytes NSData, bool and
int and float NSNumber, list NSArray, dict NSDictionary, datetime NSDate, None nil;
Obj writes any class chain with the given groups; Set, URL, Color, Font and
AttributedString the classes of their names. A list or Obj written twice is
written once and referred to after, so it may even contain itself.
"""

import datetime
import struct

TAG_INT2, TAG_INT4, TAG_FLOAT, TAG_NEW, TAG_NIL, TAG_END = 0x81, 0x82, 0x83, 0x84, 0x85, 0x86
FIRST_REFERENCE = -110
REFERENCE_DATE = datetime.datetime(2001, 1, 1)


class Obj:
    """An object: its class chain [(name, version), ...] (class first, without
    NSObject unless given) and its groups [(encoding, [values])]."""

    def __init__(self, chain, groups):
        self.chain = list(chain)
        self.groups = list(groups)


class Mutable:
    """A list, dict, str or bytes written under the class's mutable subclass."""

    def __init__(self, value):
        self.value = value


class Set:
    def __init__(self, items, mutable=False):
        self.items = list(items)
        self.mutable = mutable


class URL:
    def __init__(self, relative, base=None):
        self.relative = relative
        self.base = base


class Color:
    def __init__(self, space, *components):
        self.space = space
        self.components = components


class Font:
    def __init__(self, name, size):
        self.name = name
        self.size = size


class AttributedString:
    """runs: [(length, attributes dict)]; equal dicts given as the same object
    share one attribute number."""

    def __init__(self, text, runs):
        self.text = text
        self.runs = runs


NSOBJECT = ("NSObject", 0)


def _types(encoding):
    """The type encodings in an encoding, as strings."""
    types, i = [], 0
    while i < len(encoding):
        start = i
        i = _skip(encoding, i)
        types.append(encoding[start:i])
    return types


def _skip(encoding, i):
    c = encoding[i]
    if c == "[":
        i += 1
        while encoding[i].isdigit():
            i += 1
        i = _skip(encoding, i)
        return i + 1
    if c == "{":
        depth = 0
        while True:
            if encoding[i] == "{":
                depth += 1
            elif encoding[i] == "}":
                depth -= 1
                if depth == 0:
                    return i + 1
            i += 1
    if c == "^":
        return _skip(encoding, i + 1)
    return i + 1


class Writer:
    def __init__(self, big_endian=True, system_version=1000):
        self.big = big_endian
        self.out = bytearray()
        self.strings = {}
        self.shared = 0
        self.objects = {}
        self.classes = {}
        self.kept = []
        self.out.append(4)
        self.integer(11)
        self.out += b"typedstream" if big_endian else b"streamtyped"
        self.integer(system_version)

    def archive(self, root):
        """The whole archive with `root` as its root object."""
        self.group("@", [root])
        return bytes(self.out)

    # ---- primitives

    def pack(self, fmt, value):
        self.out += struct.pack((">" if self.big else "<") + fmt, value)

    def integer(self, value):
        if -110 <= value <= 127:
            self.out += struct.pack("b", value)
        elif -32768 <= value <= 32767:
            self.out.append(TAG_INT2)
            self.pack("h", value)
        else:
            self.out.append(TAG_INT4)
            self.pack("i", value)

    def reference(self, index):
        self.integer(index + FIRST_REFERENCE)

    def real(self, value, code):
        if float(value).is_integer() and -2**31 <= value < 2**31:
            self.integer(int(value))
        else:
            self.out.append(TAG_FLOAT)
            self.pack("f" if code == "f" else "d", value)

    def unshared(self, data):
        if data is None:
            self.out.append(TAG_NIL)
        else:
            self.integer(len(data))
            self.out += data

    def shared_string(self, text):
        if text is None:
            self.out.append(TAG_NIL)
            return
        data = text.encode() if isinstance(text, str) else text
        if data in self.strings:
            self.reference(self.strings[data])
        else:
            self.out.append(TAG_NEW)
            self.unshared(data)
            self.strings[data] = len(self.strings)

    def class_chain(self, chain):
        for name, version in chain:
            if name in self.classes:
                self.reference(self.classes[name])
                return
            self.out.append(TAG_NEW)
            self.shared_string(name)
            self.integer(version)
            self.classes[name] = self.shared
            self.shared += 1
        self.out.append(TAG_NIL)

    # ---- typed values

    def group(self, encoding, values):
        self.shared_string(encoding)
        types = _types(encoding)
        assert len(types) == len(values), (encoding, values)
        for t, v in zip(types, values):
            self.value(t, v)

    def value(self, t, v):
        c = t[0]
        if c in "cCsSiIlLqQB":
            self.integer(int(v))
        elif c in "fd":
            self.real(v, c)
        elif c == "@":
            self.object(v)
        elif c == "+":
            self.unshared(v.encode() if isinstance(v, str) else v)
        elif c == "*":
            if v is None:
                self.out.append(TAG_NIL)
            else:
                self.out.append(TAG_NEW)
                self.unshared(v.encode() if isinstance(v, str) else v)
                self.shared += 1
        elif c in "%:":
            self.shared_string(v)
        elif c == "#":
            self.class_chain(v) if v else self.out.append(TAG_NIL)
        elif c == "^":
            self.value(t[1:], v)
        elif c == "[":
            element = t[t.index(next(ch for ch in t[1:] if not ch.isdigit())):-1]
            if element in ("c", "C"):
                self.out += v
            else:
                for item in v:
                    self.value(element, item)
        elif c == "{":
            inner = t[t.index("=") + 1:-1] if "=" in t else ""
            for member, item in zip(_types(inner), v):
                self.value(member, item)
        else:
            raise ValueError("type %r" % t)

    def object(self, v):
        if v is None:
            self.out.append(TAG_NIL)
            return
        shareable = not isinstance(v, (str, bytes, int, float, bool, datetime.datetime))
        if shareable and id(v) in self.objects:
            self.reference(self.objects[id(v)])
            return
        self.out.append(TAG_NEW)
        if shareable:
            self.objects[id(v)] = self.shared
            self.kept.append(v)
        self.shared += 1
        chain, groups = self.describe(v)
        self.class_chain(chain)
        for encoding, values in groups:
            self.group(encoding, values)
        self.out.append(TAG_END)

    def describe(self, v):
        mutable = isinstance(v, Mutable)
        if mutable:
            v = v.value
        if isinstance(v, Obj):
            return v.chain, v.groups
        if isinstance(v, str):
            chain = [("NSMutableString", 1), ("NSString", 1), NSOBJECT] if mutable else [("NSString", 1), NSOBJECT]
            return chain, [("+", [v.encode()])]
        if isinstance(v, bytes):
            chain = [("NSMutableData", 0), ("NSData", 0), NSOBJECT] if mutable else [("NSData", 0), NSOBJECT]
            return chain, [("i", [len(v)]), ("[%dc]" % len(v), [v])]
        number = [("NSNumber", 0), ("NSValue", 0), NSOBJECT]
        if isinstance(v, bool):
            return number, [("*", ["c"]), ("c", [int(v)])]
        if isinstance(v, int):
            return number, [("*", ["i"]), ("i", [v])]
        if isinstance(v, float):
            return number, [("*", ["d"]), ("d", [v])]
        if isinstance(v, datetime.datetime):
            return [("NSDate", 0), NSOBJECT], [("d", [(v - REFERENCE_DATE).total_seconds()])]
        if isinstance(v, list):
            chain = [("NSMutableArray", 0), ("NSArray", 0), NSOBJECT] if mutable else [("NSArray", 0), NSOBJECT]
            return chain, [("i", [len(v)])] + [("@", [item]) for item in v]
        if isinstance(v, dict):
            chain = [("NSMutableDictionary", 0), ("NSDictionary", 0), NSOBJECT] if mutable else [("NSDictionary", 0), NSOBJECT]
            groups = [("i", [len(v)])]
            for key, item in v.items():
                groups += [("@", [key]), ("@", [item])]
            return chain, groups
        if isinstance(v, Set):
            chain = [("NSMutableSet", 0), ("NSSet", 0), NSOBJECT] if v.mutable else [("NSSet", 0), NSOBJECT]
            return chain, [("I", [len(v.items)])] + [("@", [item]) for item in v.items]
        if isinstance(v, URL):
            return [("NSURL", 0), NSOBJECT], [("@", [v.base]), ("@", [v.relative])]
        if isinstance(v, Color):
            floats = "f" * len(v.components)
            groups = [("c", [v.space])]
            if v.space == 6:
                groups.append(("@@@", list(v.components)))
            elif floats:
                groups.append((floats, list(v.components)))
            return [("NSColor", 0), NSOBJECT], groups
        if isinstance(v, Font):
            return [("NSFont", 30), NSOBJECT], [("@", [v.name]), ("f", [v.size]), ("cc", [0, 0])]
        if isinstance(v, AttributedString):
            groups = [("@", [v.text])]
            numbers = {}
            for length, attributes in v.runs:
                if id(attributes) in numbers:
                    groups.append(("iI", [numbers[id(attributes)], length]))
                else:
                    numbers[id(attributes)] = len(numbers) + 1
                    groups.append(("iI", [numbers[id(attributes)], length]))
                    groups.append(("@", [attributes]))
            return [("NSAttributedString", 0), NSOBJECT], groups
        raise TypeError("cannot archive %r" % (v,))
