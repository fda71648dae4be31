// A JSON value nested `levels` arrays deep, built without recursion (the
// library frees it without recursion too). Copying, printing or comparing it
// recursively would exhaust the stack: handlers must only read such a value.
#pragma once

#include <nlohmann/json.hpp>

namespace velmora::harness {

inline nlohmann::json deep_json(int levels) {
  nlohmann::json value = nlohmann::json::array();
  for (int i = 0; i < levels; ++i) {
    nlohmann::json outer = nlohmann::json::array();
    outer.push_back(std::move(value));
    value = std::move(outer);
  }
  return value;
}

}  // namespace velmora::harness
