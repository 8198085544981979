// zultarin.exe <dbf folder> <aamm>: creates the empty month table cfdi<aamm>.dbf in the folder
// with the structure of its cfdi.dbf template. Exit status 0 when the table exists afterwards,
// 1 when it could not be made, 2 for wrong arguments.
#include <cstdio>
#include <string>

#include "dbf/zultarin/month_table.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: zultarin.exe <dbf folder> <aamm>\n");
    return 2;
  }
  const std::string folder = argv[1];
  const std::string yearMonth = argv[2];
  if (!qivo::dbf::IsYearMonth(yearMonth)) {
    std::fprintf(stderr, "zultarin.exe: '%s' is not a year and month written as aamm\n",
                 yearMonth.c_str());
    return 2;
  }
  auto outcome = qivo::dbf::EnsureMonthTable(folder, yearMonth);
  if (!outcome) {
    std::fprintf(stderr, "zultarin.exe: cfdi%s.dbf was not created: %s\n", yearMonth.c_str(),
                 outcome.error().message().c_str());
    return 1;
  }
  std::printf(*outcome == qivo::dbf::MonthTableOutcome::kCreated ? "cfdi%s.dbf created\n"
                                                                 : "cfdi%s.dbf exists already\n",
              yearMonth.c_str());
  return 0;
}
