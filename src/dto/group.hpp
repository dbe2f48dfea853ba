#pragma once
// Request and answer records of groups and group members.
#include <optional>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "domain/identity.hpp"
#include "dto/pagination.hpp"
#include "util/validation.hpp"

namespace dto {

struct GroupReq {
  std::string Id;  // the path id on rename, never from the body
  std::string name;
  std::string parent_id;
  std::vector<std::string> children;  // sub-group names made with a new top group

  static const std::vector<util::FieldRule<GroupReq>>& ValidationRules() {
    static const std::vector<util::FieldRule<GroupReq>> rules = {
        util::Rule("Name", &GroupReq::name, "required"),
    };
    return rules;
  }
};
BOOST_DESCRIBE_STRUCT(GroupReq, (), (name, parent_id, children))

struct GroupData {
  std::string id;
  std::string name;
};
BOOST_DESCRIBE_STRUCT(GroupData, (), (id, name))

struct GroupDataView1 {
  std::string id;
  std::string name;
  std::vector<GroupData> child;  // [] without sub-groups
};
BOOST_DESCRIBE_STRUCT(GroupDataView1, (), (id, name, child))

struct CreateGroupMemberReq {
  std::optional<std::vector<std::string>> no_ujian;  // required: present and not null
  std::string group_id;

  static const std::vector<util::FieldRule<CreateGroupMemberReq>>& ValidationRules() {
    static const std::vector<util::FieldRule<CreateGroupMemberReq>> rules = {
        util::Rule("NoUjian", &CreateGroupMemberReq::no_ujian, "required"),
        util::Rule("GroupId", &CreateGroupMemberReq::group_id, "required,uuid4"),
    };
    return rules;
  }
};
BOOST_DESCRIBE_STRUCT(CreateGroupMemberReq, (), (no_ujian, group_id))

struct QueryGroupMember {
  PaginationReq pagination;
  std::string GroupId;  // always a condition: "" matches nothing
};

struct GroupMemberData {
  std::string id;
  std::string group_id;
  domain::PesertaData peserta;  // only id, name and no_ujian filled
};
BOOST_DESCRIBE_STRUCT(GroupMemberData, (), (id, group_id, peserta))

}  // namespace dto
