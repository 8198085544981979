#!/usr/bin/python3
"""Writes a Visual FoxPro table with python3-dbf and prints what it wrote as JSON (the form of
read_table.py).

usage: write_table.py <table.dbf>
"""
import datetime
import json
import sys

import dbf

table = dbf.Table(
    sys.argv[1],
    "numart C(20); descrip C(30); existencia N(12,2); piezas I; precio Y; alta D; "
    "cambio T; activo L; notas M; factor B",
    dbf_type="vfp",
    codepage="cp1252",
)
table.open(dbf.READ_WRITE)
rows = [
    ("A001", "Tornillo ñandú", 12.5, 3, 19.5, datetime.date(2019, 8, 31),
     datetime.datetime(2019, 8, 31, 10, 11, 12), True, "nota larga " * 40, 1.25),
    ("B002", "Tuerca €", -3.25, -7, 0.5, datetime.date(2024, 2, 29),
     datetime.datetime(2024, 2, 29, 23, 59, 59), False, "", -2.5),
    ("C003", "borrado", 1, 1, 1, datetime.date(2000, 1, 1),
     datetime.datetime(2000, 1, 1, 0, 0, 0), True, "x", 0.0),
]
for row in rows:
    table.append(row)
dbf.delete(table[2])
table.close()

written = []
for r in rows[:2]:
    written.append([r[0], r[1], float(r[2]), float(r[3]), float(r[4]), r[5].strftime("%Y-%m-%d"),
                    r[6].strftime("%Y-%m-%d %H:%M:%S"), r[7], r[8].rstrip(), float(r[9])])
print(json.dumps(written))
