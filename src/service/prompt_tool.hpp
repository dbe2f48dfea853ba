#pragma once
// The assistant's tool runner: stored script tools and the built-in question
// generator. Used by the reply stream only.
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "container/container.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"
#include "helper/openai.hpp"

namespace service {

class PromptTools {
 public:
  // Runs blocking work in order with the stream's other work.
  using Post = std::function<void(std::function<void()>)>;
  // Gets the tool's result text or its failure, once, on any thread.
  using Done = std::function<void(domain::Result<std::string>)>;

  PromptTools(container::Repository repo, std::shared_ptr<helper::ChatClient> client, std::string model)
      : repo_(std::move(repo)), client_(std::move(client)), model_(std::move(model)) {}

  // `runScript`: one finished tool call. Only a tool offered at the
  // conversation's location may run. Gives the vendor call in flight, if any,
  // so that it can be cancelled.
  std::shared_ptr<helper::ChatCall> Run(const domain::Context& ctx, const std::string& name,
                                        const std::string& arguments, const std::set<std::string>& offered,
                                        const Post& post, Done done) const;

  // `generateQuestion`: asks the model for questions and writes them into the bank.
  std::shared_ptr<helper::ChatCall> GenerateQuestion(const domain::Context& ctx,
                                                     const std::map<std::string, std::string>& args, const Post& post,
                                                     Done done) const;

  // The arguments text as a map of texts; values that are not texts are
  // taken as their JSON text, null ones left out, unreadable text gives none.
  static std::map<std::string, std::string> ReadArguments(const std::string& text);

 private:
  domain::Result<std::string> StoreQuestions(const domain::Context& ctx, const std::string& banksoal_id,
                                             const std::string& tipe_soal,
                                             const domain::Result<util::SortedJson>& reply) const;

  container::Repository repo_;
  std::shared_ptr<helper::ChatClient> client_;
  std::string model_;
};

}  // namespace service
