#!/usr/bin/python3
"""A table of a database container through pyodbc: its long field names in results, searches and
the catalog, checked against python3-dbfread's reading of the same file (short names).

usage: pyodbc_database_names.py <folder of the northwind container>
"""
import os
import sys

import dbfread
import pyodbc

folder = sys.argv[1]
connection = pyodbc.connect(
    "Driver={Microsoft Visual FoxPro Driver}; SourceType=DBF; SourceDB=%s;" % folder)
cursor = connection.cursor()
columns = [c.column_name for c in cursor.columns(table="territories")]
assert columns == ["territoryid", "territorydescription", "regionid"], columns

theirs = [(r["TERRITORYI"].rstrip(), r["TERRITORYD"].rstrip(), r["REGIONID"]) for r in
          dbfread.DBF(os.path.join(folder, "territories.dbf"), ignore_missing_memofile=True)]
assert theirs, "the fixture has records"
cursor.execute("SELECT territoryid, territorydescription AS nombre, regionid FROM territories")
assert [d[0] for d in cursor.description] == ["territoryid", "nombre", "regionid"]
ours = [(a.rstrip(), b.rstrip(), c) for a, b, c in cursor.fetchall()]
assert ours == theirs, (ours[:3], theirs[:3])
wanted = theirs[len(theirs) // 2]
found = cursor.execute("SELECT territorydescription FROM territories WHERE territoryid = ? "
                       "AND regionid >= ?", wanted[0], wanted[2]).fetchall()
assert [r[0].rstrip() for r in found] == [wanted[1]], found
keyed = [r.column_name for r in cursor.statistics("territories")][1:]
assert keyed and all(c in columns or "(" in c for c in keyed), keyed
print("pyodbc database names ok")
