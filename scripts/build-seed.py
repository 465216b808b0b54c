#!/usr/bin/env python3
"""Builds ui/stations_seed.json: the six stations the engine ships with, the
station of the sixth default preset slot, then the world catalogue (see
NOTICE), one station record per line."""
import json
import sys

BUILT_IN = [
    ("st_ke_001_hope_fm_kenya", "Hope FM Kenya", "English", "gospel,christian,kenya",
     "https://stream.zeno.fm/hopefmkenya", 128),
    ("st_ke_002_radio_maria_kenya", "Radio Maria Kenya", "Swahili", "catholic,gospel,kenya",
     "http://141.95.98.87:8069/stream", 64),
    ("st_ke_005_capital_fm_kenya", "Capital FM Kenya", "English", "hits,news,nairobi,kenya",
     "https://atunwadigital.streamguys1.com/capitalfm", 128),
    ("st_ke_006_kiss_100_fm_kenya", "Kiss 100 FM Kenya", "English", "pop,afrobeats,nairobi,kenya",
     "https://atunwadigital.streamguys1.com/kiss100fm", 128),
    ("st_ke_014_kbc_radio_taifa", "KBC Radio Taifa", "Swahili", "news,swahili,national,kenya",
     "http://stream.zeno.fm/ud2u96xst5quv", 128),
    ("st_ke_021_kameme_fm", "Kameme FM", "Kikuyu", "kikuyu,vernacular,kenya",
     "https://kamemefm-atunwadigital.streamguys1.com/kamemefm", 128),
]


# The default presets name this station; the catalogue knows it under
# another id (st_ke_071_ramogi_fm).
PRESET_STATION = {"id": "st_ke_024_ramogi_fm", "name": "Ramogi FM", "country": "Kenya", "cc": "KE",
                  "lang": "Luo", "tags": "luo,vernacular,kenya",
                  "url": "https://ramogifm-atunwadigital.streamguys1.com/ramogifm/playlist.m3u8",
                  "quality": 66, "verified": True, "favicon": ""}


def main(world_path, out_path):
    world = json.load(open(world_path, encoding="utf-8"))
    records = [
        {"id": i, "name": n, "country": "Kenya", "cc": "KE", "lang": l, "tags": t, "url": u,
         "quality": q, "verified": True, "favicon": "/api/station-icon/" + i}
        for (i, n, l, t, u, q) in BUILT_IN
    ] + [PRESET_STATION] + world
    with open(out_path, "w", encoding="utf-8", newline="\n") as out:
        out.write("[\n")
        out.write(",\n".join(json.dumps(r, ensure_ascii=False) for r in records))
        out.write("\n]\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
