#pragma once

#include "database/statement_mode.hpp"

#include <libpq-fe.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace database {

// The texts of statements prepared on one connection are bounded: statements built for a
// number of rows make a text per number.
inline constexpr std::size_t kMaxPrepared = 256;

// A statement of more parameters than this is sent unprepared: statements built for a
// number of rows have as many texts as clients send numbers, and the plan the server
// keeps for a text grows with its rows. So what a connection's prepared statements cost
// the server stays bounded.
inline constexpr std::size_t kMaxPreparedParams = 64;

// The statements prepared on one connection and the rules for them, without I/O: how a
// statement goes out (prepared first, executed as prepared, or unnamed), and what the
// server's answer to a prepare or to a prepared statement's execution tells. Each text is
// prepared once on the connection and then only executed, unless the mode says the
// connections go through a pooler that loses prepared statements. The connection sends
// what Plan answers and tells the answers.
class PreparedStatements {
 public:
  explicit PreparedStatements(std::shared_ptr<StatementMode> mode) : mode_(std::move(mode)) {}

  enum class Send {
    kUnnamed,  // parse, bind and execute in one round trip, nothing kept
    kPrepare,  // prepare under the name, then execute it
    kExecute,  // execute the statement prepared under the name
  };
  struct Use {
    Send send = Send::kUnnamed;
    const std::string* name = nullptr;  // with kPrepare and kExecute, until the next call
  };

  // How the statement of this text and these parameter types goes out. A text to be
  // prepared is executed as prepared by the statements that go out after its prepare and
  // before its answer (a batch prepares a text once); it is kept only once the server has
  // prepared it.
  Use Plan(const std::string& sql, std::span<const Oid> types);

  // What the connection does after an answer.
  enum class Then {
    kDeliver,       // the result, or the error, is the statement's own
    kSendUnnamed,   // the statement did not run: sent again, now unnamed, it runs once
    kPrepareAgain,  // deallocate it, Forget it, and send it again
  };

  // The answer to the prepare of the text: none, the server prepared it; else what its
  // failure means (kOther also for a prepare not run).
  Then Prepared(std::string_view sql, std::optional<StatementFailure> failure);
  // The answer to an execution of the text as prepared.
  Then Executed(std::string_view sql, std::optional<StatementFailure> failure);
  // The server has forgotten the text's prepared statement.
  void Forget(std::string_view sql);
  // The answers to the prepares sent stopped coming (the connection failed): the texts whose
  // prepare is unanswered are not prepared.
  void Unanswered();

  // The texts prepared, or being prepared.
  std::size_t size() const { return prepared_.size(); }

 private:
  struct Statement {
    std::string name;
    std::vector<Oid> types;  // part of what the server prepared
    bool confirmed = false;  // the server answered the prepare
  };
  // Looked up by the text as given, without copying it.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };

  // A pooler is between: the server connection lacks the prepared statement, or has one
  // of that name already. Every connection of the mode sends unnamed from now on.
  Then Lost();

  const std::shared_ptr<StatementMode> mode_;
  std::unordered_map<std::string, Statement, TextHash, std::equal_to<>> prepared_;
};

}  // namespace database
