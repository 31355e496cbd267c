#!/usr/bin/python3
# Reads a feed file as a feed reader (feedparser) and a podcast client
# (podcastparser) do and prints what they saw as one JSON object, for the blog's
# feed tests to compare. Run by Debian's /usr/bin/python3, which has both.
import json
import sys

import feedparser
import podcastparser


def main():
    path = sys.argv[1]
    parsed = feedparser.parse(path)
    feed = parsed.feed
    out = {
        "bozo": int(bool(parsed.bozo)),
        "bozo_exception": str(parsed.get("bozo_exception", "")),
        "version": parsed.version,
        "title": feed.get("title", ""),
        "link": feed.get("link", ""),
        "language": feed.get("language", ""),
        "author": feed.get("author", ""),
        "itunes_image": feed.get("image", {}).get("href", ""),
        "itunes_explicit": bool(feed.get("itunes_explicit")),
        "items": [],
    }
    for entry in parsed.entries:
        out["items"].append({
            "title": entry.get("title", ""),
            "link": entry.get("link", ""),
            "date": entry.get("updated", ""),
            "enclosures": [{"href": e.get("href", ""), "length": e.get("length", ""), "type": e.get("type", "")}
                           for e in entry.get("enclosures", [])],
            "itunes_image": entry.get("image", {}).get("href", "") if isinstance(entry.get("image"), dict) else "",
            "content_length": len(entry.get("content", [{}])[0].get("value", "")) if entry.get("content") else 0,
        })
    with open(path, "rb") as f:
        podcast = podcastparser.parse("file://" + path, f)
    out["podcast"] = {
        "title": podcast.get("title", ""),
        "cover_url": podcast.get("cover_url", ""),
        "episodes": sorted(
            [{"title": e.get("title", ""),
              "enclosures": [{"url": x["url"], "file_size": x["file_size"], "mime_type": x["mime_type"]}
                             for x in e.get("enclosures", [])],
              "episode_art_url": e.get("episode_art_url") or ""}
             for e in podcast.get("episodes", [])], key=lambda e: e["title"]),
    }
    json.dump(out, sys.stdout, sort_keys=True)


if __name__ == "__main__":
    sys.exit(main())
