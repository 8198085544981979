#!/usr/bin/perl
# Perl DBI with DBD::ODBC through unixODBC, in DBI's defaults: connects with the FoxPro connection
# text, binds numbers as DBD::ODBC does (described types, decimals as text), reads the column
# names whole, and uses manual-commit mode. Dies on the first difference.
#
# usage: perl_dbi_session.pl <dbf folder>   (ODBCSYSINI names the folder of odbcinst.ini)
use strict;
use warnings;
use DBI;

my $folder = shift or die "usage: $0 <dbf folder>\n";
my $dsn = "dbi:ODBC:Driver={Microsoft Visual FoxPro Driver};SourceType=DBF;SourceDB=$folder";
my $dbh = DBI->connect($dsn, "", "", {RaiseError => 1, PrintError => 0});
die "AutoCommit is not on by default" unless $dbh->{AutoCommit};

sub check {
  my ($got, $want, $what) = @_;
  die "$what: got '" . ($got // 'undef') . "', want '$want'\n" unless defined $got && $got eq $want;
}

sub refused {
  my ($state, $statement, @values) = @_;
  my $ok = eval { $dbh->do($statement, undef, @values); 1 };
  die "accepted: $statement\n" if $ok;
  check($dbh->state, $state, "state of $statement");
}

my $insert = $dbh->prepare(
    "INSERT INTO numeros (clave, nnum, nbig, fnum, bnum, ynum, piezas) VALUES (?, ?, ?, ?, ?, ?, ?)");
$insert->execute("perl", 12.5, "98765432109876.5432", "-3.25", 0.125, "-922337203685477.5808", 7);
check($insert->rows, 1, "rows inserted");

my $row = $dbh->selectrow_hashref(
    "SELECT clave, nnum, nbig, ynum, piezas FROM numeros WHERE nnum = ? AND ynum = ?", undef,
    12.5, "-922337203685477.5808");
die "no row found by its numbers\n" unless $row;
check($row->{nnum}, "12.50", "nnum");
check($row->{nbig}, "98765432109876.5432", "nbig");  # the digits written, as text
check($row->{ynum}, "-922337203685477.5808", "ynum");
check($row->{piezas}, "7", "piezas");

# Conditions beyond equality, with parameters DBD::ODBC binds by their described types.
my $found = $dbh->selectcol_arrayref(
    "SELECT clave FROM numeros WHERE (nnum > ? OR ynum < ?) AND clave LIKE ? ORDER BY clave DESC",
    undef, 12, "-1", "p%");
check(join(",", map { s/\s+$//r } @$found), "perl", "range search");

# Column names of ten characters come back whole, the catalog's own as well.
my $sth = $dbh->prepare("SELECT existencia, numart AS etiqueta_larga_de_columna FROM arts");
$sth->execute;
check(join(",", @{$sth->{NAME}}), "existencia,etiqueta_larga_de_columna", "column names");
$sth->finish;
my $columns = $dbh->column_info(undef, undef, "arts", "existencia");
my $info = $columns->fetchrow_hashref;
check($info->{COLUMN_NAME}, "existencia", "catalog column name");
$columns->finish;

# The types DBI asks for by their narrow codes.
my @varchar = $dbh->type_info(DBI::SQL_VARCHAR);
check(scalar(@varchar) ? $varchar[0]{TYPE_NAME} : undef, "VARCHAR", "type_info(SQL_VARCHAR)");

refused("22018", "UPDATE numeros SET nnum = ? WHERE clave == ?", "doce", "perl");

# Manual-commit mode: writes are stored at once, COMMIT succeeds, ROLLBACK refuses.
$dbh->{AutoCommit} = 0;
$dbh->do("UPDATE numeros SET nnum = ? WHERE clave == ?", undef, "13.75", "perl");
$dbh->commit;
$dbh->do("UPDATE numeros SET nnum = ? WHERE clave == ?", undef, "14.00", "perl");
my $rolled = eval { $dbh->rollback; 1 };
die "ROLLBACK after a change succeeded\n" if $rolled;
check($dbh->state, "25000", "state of ROLLBACK");
$dbh->rollback;
$dbh->{AutoCommit} = 1;
check($dbh->selectrow_array("SELECT nnum FROM numeros WHERE clave == ?", undef, "perl"), "14.00",
      "value after the refused ROLLBACK");
$dbh->disconnect;
print "perl dbi ok\n";
