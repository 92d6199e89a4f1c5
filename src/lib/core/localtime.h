// Local time as the system writes it. Every time the system formats itself is
// local (the company's zone); SQL's NOW() is the database's UTC and is not
// this.
#pragma once

#include <chrono>
#include <ctime>
#include <string>

namespace kovra {

std::tm localTm(std::chrono::system_clock::time_point t);
// "YYYY-MM-DD HH:MM:SS", the form stored date-times take.
std::string localDateTime(std::chrono::system_clock::time_point t);

}  // namespace kovra
