"""Writes old single-file site documents for the tests, in every form the
program reads: typedstream (both byte orders) and keyed archive (plistlib), the
positional list bare or wrapped in {"Version": 2, "Document": ..., "PluginClasses": ...}.

    make-old-documents.py SUPPORT_DIR ENTRIES_DIR OUT_DIR

ENTRIES_DIR holds the page entries (keyed archives of pages) named 0, 1, ...;
OUT_DIR receives one file per form, plus the small cases the tests name.
"""

import datetime
import os
import plistlib
import sys

sys.path.insert(0, sys.argv[1])
import typedstream as ts  # noqa: E402

entries_dir, out_dir = sys.argv[2], sys.argv[3]
entries = []
while os.path.exists(os.path.join(entries_dir, str(len(entries)))):
    with open(os.path.join(entries_dir, str(len(entries))), "rb") as f:
        entries.append(f.read())
# The site's pages; the last entry (a page without an ID) serves the small cases.
nameless = entries.pop()


class Thing:
    """An object of one of our classes: class chain [(name, version)], values in order."""

    def __init__(self, chain, values):
        self.chain = chain
        self.values = values


def meta_field(kind, name, content, language=None):
    return Thing([("QMMetaField", 0)], [kind, name, content, language])


def asset(name, url, asset_id, path):
    reference = Thing([("QMFileReference", 0)], [path, b"alias"])
    return Thing([("QMPageAsset", 1)], [name, url, asset_id, reference])


# ---- the site, in the order of the positional list

A = len(entries)
logo = b"this is not an image"
tree = ["home:0:*", "about:1", "about/team:0", "x/about:5", "gone:3", "stranger:4"][:A]
attributes = [
    {"ID": "home", "Filename": "start.html", "Headers": [meta_field("name", "keywords", "boats, harbour")],
     "StyleVariations": {"Harbour": ts.Set(["Colour.Blue", "Font.Serif"])}},
    {"ID": "about", "Foldername": "about-us", "Hidden": True},
    {"Foldername": "no-id"},
    {"ID": "nobody", "Foldername": "nowhere"},
]
assets = [{"ID": "about", "ExternalAssets": [asset("Leaflet", "/tmp/leaflet.pdf", "asset1", "/tmp/leaflet.pdf")]}]
site = (["My Site", "(c) Me", "/Library/Themes/Harbour.qmtheme", entries,
         "me@example.com", "All aboard", "logo.png", 1, 0, logo]
        + tree + [""] * (A - len(tree))
        + ["/tmp/export", "/tmp/publish"]
        + (attributes + [{}] * A)[:A]
        + [{"Encoding": "utf-8"}, 2]
        + (assets + [{}] * A)[:A]
        + [True, False, True, "Write to us", "index.html",
           {"Format": "JPEG", "Quality": "High"}, {"publisher": "FTP", "settings": {"host": "example.com"}}, True,
           False, True, True, "",
           False, "http://example.com", True, b"ICO", {"qm:theme:Harbour": {"a.css": [1, "x"]}},
           "0A1B2C3D-0000-4000-8000-000000000001", True, 2, True, "", True, False, "", True, True])
classes = {"QMGonePlugin": {"CFBundleName": "Gone Pages", "Author": "Someone", "URL": "http://gone.example.com/"},
           "ArchiveTestPlugin": {"CFBundleName": "Installed"}}
wrapped = {"Version": 2, "Document": site, "PluginClasses": classes}


# ---- typedstream form

def to_typedstream(value):
    if isinstance(value, Thing):
        chain = value.chain + [("NSObject", 0)]
        return ts.Obj(chain, [("@", [to_typedstream(v)]) for v in value.values])
    if isinstance(value, list):
        return [to_typedstream(v) for v in value]
    if isinstance(value, dict):
        return {k: to_typedstream(v) for k, v in value.items()}
    if isinstance(value, ts.Set):
        return ts.Set([to_typedstream(v) for v in value.items])
    return value


# ---- keyed form, written with plistlib

class Keyed:
    def __init__(self):
        self.objects = ["$null"]
        self.classes = {}

    def add(self, value):
        self.objects.append(value)
        return plistlib.UID(len(self.objects) - 1)

    def cls(self, name, *supers, versions=None):
        if name not in self.classes:
            entry = {"$classname": name, "$classes": [name, *supers, "NSObject"]}
            if versions:
                entry["$classversions"] = versions
            self.classes[name] = self.add(entry)
        return self.classes[name]

    def ref(self, value):
        if value is None:
            return plistlib.UID(0)
        if isinstance(value, (str, bytes, int, float, bool)):
            return self.add(value)
        reference = self.add(None)
        if isinstance(value, list):
            obj = {"NS.objects": [self.ref(v) for v in value], "$class": self.cls("NSArray")}
        elif isinstance(value, ts.Set):
            obj = {"NS.objects": [self.ref(v) for v in value.items], "$class": self.cls("NSSet")}
        elif isinstance(value, dict):
            obj = {"NS.keys": [self.ref(k) for k in value], "NS.objects": [self.ref(v) for v in value.values()],
                   "$class": self.cls("NSDictionary")}
        elif isinstance(value, Thing):
            name, version = value.chain[0]
            obj = {"$%d" % i: self.ref(v) for i, v in enumerate(value.values)}
            obj["$class"] = self.cls(name, versions=[version, 0] if version else None)
        else:
            raise TypeError(value)
        self.objects[reference.data] = obj
        return reference

    def archive(self, root):
        top = {"root": self.ref(root)}
        return plistlib.dumps({"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": top,
                               "$objects": self.objects}, fmt=plistlib.FMT_BINARY)


def write(name, data):
    with open(os.path.join(out_dir, name), "wb") as f:
        f.write(data)


write("typedstream-positional", ts.Writer(big_endian=True).archive(to_typedstream(site)))
write("typedstream-wrapped", ts.Writer(big_endian=False).archive(to_typedstream(wrapped)))
write("keyed-positional", Keyed().archive(site))
write("keyed-wrapped", Keyed().archive(wrapped))

# Small cases: the four required positions only; failures of the outer form.
write("four-entries", ts.Writer().archive(["Four", "", "/nowhere/Plain.qmtheme", [nameless]]))
# Tree entries past an unknown ID, from an unknown first ID, and naming the index.
write("tree-entries", ts.Writer().archive(["Tree", "", "/nowhere/Plain.qmtheme", entries[:3], "", "", "", 0, 0, b"",
                                           "home:0", "home/nothing/about:1:*", "x/team:2"]))
write("version-3", Keyed().archive({"Version": 3, "Document": site}))
write("version-text", ts.Writer().archive(to_typedstream({"Version": "2", "Document": site})))
write("document-not-list", Keyed().archive({"Version": 2, "Document": "pages"}))
write("root-string", ts.Writer().archive("just text"))
write("three-entries", Keyed().archive(["Three", "", ""]))
write("short-header", bytes([4, 11]) + b"typedstrea")
