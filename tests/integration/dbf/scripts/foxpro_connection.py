"""The connection the agent opens to a folder of FoxPro tables, for the pyodbc scripts."""
import pyodbc


def connect(folder):
    """Connects with the FoxPro connection text the agent uses (DELETED=YES, autocommit)."""
    return pyodbc.connect(
        "Driver={Microsoft Visual FoxPro Driver}; SourceType=DBF; SourceDB=%s; Exclusive=No; "
        "Collate=Machine; NULL=NO; DELETED=YES; BACKGROUNDFETCH=NO;" % folder,
        autocommit=True)
