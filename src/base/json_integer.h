#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace zeltar {

// A member read as an integer of type T: only a JSON integer that T holds as
// it is. The library's own get<T> would truncate 1.5 to 1, wrap 4294967297
// to 1 in 32 bits, and convert a double no integer holds (undefined
// behaviour); everything of that kind raises the library's type error here,
// as other type mismatches do. Portable: both programs read through it.
template <std::integral T>
T json_integer(const nlohmann::json& value) {
  constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number <= largest) return static_cast<T>(number);
  } else if (value.is_number_integer()) {
    // Parsed text stores only negative numbers signed; values made in the
    // program may hold any integer signed.
    const auto number = value.get<std::int64_t>();
    if (number >= 0) {
      if (static_cast<std::uint64_t>(number) <= largest) return static_cast<T>(number);
    } else if constexpr (std::is_signed_v<T>) {
      if (number >= std::numeric_limits<T>::min()) return static_cast<T>(number);
    }
  } else if (!value.is_number_float()) {
    throw nlohmann::json::type_error::create(
        302, "type must be number, but is " + std::string(value.type_name()), &value);
  }
  throw nlohmann::json::type_error::create(
      302,
      "number must be an integer from " + std::to_string(std::numeric_limits<T>::min()) + " to " +
          std::to_string(std::numeric_limits<T>::max()) + ", but is " + value.dump(),
      &value);
}

// As the library's value(key, absent) for an integer member: `absent` when
// the object has no such member, the library's type error when `object` is
// not an object.
template <std::integral T>
T json_integer_or(const nlohmann::json& object, const char* key, T absent) {
  if (!object.is_object()) {
    throw nlohmann::json::type_error::create(
        306, "cannot use value() with " + std::string(object.type_name()), &object);
  }
  const auto member = object.find(key);
  return member == object.end() ? absent : json_integer<T>(*member);
}

}  // namespace zeltar
