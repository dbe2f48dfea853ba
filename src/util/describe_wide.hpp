#pragma once
// BOOST_DESCRIBE_STRUCT takes at most 52 members. A wider record (a table
// with per-type columns) is described with this macro, which takes its
// members in two parenthesised lists (each up to 52) and gives the same
// description: no bases, the members public and in the listed order.
#include <boost/describe.hpp>

#define QV_DESCRIBE_WIDE_STRUCT(C, Members1, Members2)                                                     \
  static_assert(std::is_class<C>::value, "QV_DESCRIBE_WIDE_STRUCT takes a class type");                    \
  BOOST_DESCRIBE_BASES(C)                                                                                  \
  inline auto boost_public_member_descriptor_fn(C**) {                                                     \
    return boost::describe::detail::member_descriptor_fn_impl<boost::describe::mod_public>(                \
        0 BOOST_DESCRIBE_PP_FOR_EACH(BOOST_DESCRIBE_MEMBER_IMPL, C, BOOST_DESCRIBE_PP_UNPACK Members1)     \
            BOOST_DESCRIBE_PP_FOR_EACH(BOOST_DESCRIBE_MEMBER_IMPL, C, BOOST_DESCRIBE_PP_UNPACK Members2)); \
  }                                                                                                        \
  BOOST_DESCRIBE_PROTECTED_MEMBERS(C)                                                                      \
  BOOST_DESCRIBE_PRIVATE_MEMBERS(C)
