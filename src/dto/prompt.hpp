#pragma once
// Request and answer of sending a message to the AI assistant.
#include <string>

#include <boost/describe.hpp>

namespace dto {

struct PromptRequest {
  std::string location_id;
  std::string location_id2;
  std::string session_id;  // empty: a new conversation
  std::string message;
};
BOOST_DESCRIBE_STRUCT(PromptRequest, (), (location_id, location_id2, session_id, message))

struct PromptResponse {
  std::string id;  // the stored user row
  std::string session_id;
  std::string message;
};
BOOST_DESCRIBE_STRUCT(PromptResponse, (), (id, session_id, message))

}  // namespace dto
