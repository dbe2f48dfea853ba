#pragma once
// The exam-day driver's image decode scenarios (decodes.cpp):
//   costly  pupils loop the costliest pictures they can send beside an honest
//           pupil's photo every second
//   class   a class sends one large photo each at the same moment
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace examday {

// A pupil with an answer sheet, and the rows of its essay questions.
struct PhotoPupil {
  std::string token;
  std::vector<std::string> essays;
};

// What the scenarios take of the driver.
struct DecodeDriver {
  // That many pupils who have not sat the exam log in and get their sheets.
  std::function<std::vector<PhotoPupil>(int pupils)> pupils;
  // One request on a connection of its own: the status (0: no answer) and the envelope's message.
  std::function<std::pair<int, std::string>(const std::string& method, const std::string& target,
                                            const std::string& token, const std::string& body)>
      call;
  std::function<double(const std::string& key, double def)> num;              // a numeric option
  std::function<std::string(const std::string& key, const std::string& def)> arg;  // any option
};

// Runs "costly" or "class"; 0 when its goals are met.
int Decodes(const std::string& scenario, const DecodeDriver& driver);

}  // namespace examday
