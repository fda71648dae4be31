// A failure as the bridge carries it to the page: {"name": ..., "message": ...}.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace velmora::harness {

inline nlohmann::json failure(const std::string& name, const std::string& message) {
  return {{"name", name}, {"message", message}};
}

}  // namespace velmora::harness
