/*
 * Text becomes ids in narrowing steps: added tokens are cut out of the raw text, each stretch
 * between them is normalised and may be cut again at added tokens, and what remains goes through
 * the pre-tokenizer to the BPE model. One EncodeState travels down these calls and gathers the ids
 * in text order. Decoding looks ids up, added tokens first, and lets the decoder turn the strings
 * back into text. The constructor builds the stages from JSON, and the const methods then only
 * read them; chat prompts are rendered from a template and take the same encoding path.
 */
#include "tokenizer/PretrainedTokenizer.h"

#include <array>
#include <utility>

#include "foundation/Unicode.h"
#include "lm/ChatTemplate.h"
#include "tokenizer/ConfigFields.h"

namespace tovrin::lm {

namespace tokenizer {
namespace {

// A special token of tokenizer_config.json: a string, or an object with its
// "content".
std::optional<std::string> configToken(const Json& config, const char* key) {
  // A value in neither form, null for example, ends as nullopt, so callers test for presence
  // rather than for an empty string.
  const Json& value = field(config, key);
  if (value.is_string()) return value.get<std::string>();
  if (const Json& content = field(value, "content"); content.is_string()) return content.get<std::string>();
  return std::nullopt;
}

// "chat_template" is a string, or a list of named templates of which the
// one named "default" serves.
std::optional<std::string> chatTemplateOf(const Json& config) {
  const Json& value = field(config, "chat_template");
  if (value.is_string()) return value.get<std::string>();
  if (value.is_array())
    for (const Json& named : value)
      if (field(named, "name") == "default" && field(named, "template").is_string())
        return field(named, "template").get<std::string>();
  return std::nullopt;
}

// Removes the spaces that word-piece era tokenizers left before
// punctuation and English contractions.
std::string cleanUpTokenizationSpaces(std::string text) {
  // The pairs run in this order, each over the result of the one before: "do n't stop ." first
  // becomes "do n't stop." and then "don't stop.".
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kReplacements{{
      {" .", "."}, {" ?", "?"}, {" !", "!"}, {" ,", ","}, {" ' ", "'"},
      {" n't", "n't"}, {" 'm", "'m"}, {" 's", "'s"}, {" 've", "'ve"}, {" 're", "'re"},
  }};
  for (const auto& [from, to] : kReplacements) {
    std::string out;
    std::size_t done = 0;
    // The search resumes behind the consumed match in the old text, so a replacement is not
    // scanned again within the same pass: "a . ." gives "a..".
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, done)) {
      out.append(text, done, at - done);
      out += to;
      done = at + from.size();
    }
    out.append(text, done);
    text = std::move(out);
  }
  return text;
}

}  // namespace

// Lives for a single encode call, so the const methods keep no working data in the tokenizer
// itself. The piece list and the model's scratch are reused from stretch to stretch.
struct PretrainedTokenizer::EncodeState {
  std::vector<TokenId> ids;
  PreTokens preTokens;
  BpeScratch scratch;
};

PretrainedTokenizer::PretrainedTokenizer(const Json& config, const Json& data) {
  if (!data.is_object()) throw TokenizerError("The tokenizer data is not a JSON object.");
  const Json& model = field(data, "model");
  const std::string modelType = componentType(model);
  // Files written before models named their type are BPE when they have merges.
  if (modelType != "BPE" && !(modelType.empty() && field(model, "merges").is_array()))
    throw TokenizerError("The tokenizer's model type \"" + modelType + "\" is not supported.");

  // The normalizer has to be built before added_, which receives a pointer to it. Stages that may
  // be null are tested before each use, while model_ and added_ are used without a test.
  normalizer_ = makeNormalizer(field(data, "normalizer"));
  preTokenizer_ = makePreTokenizer(field(data, "pre_tokenizer"));
  model_ = std::make_unique<BpeModel>(model);
  postProcessor_ = makePostProcessor(field(data, "post_processor"));
  decoder_ = makeDecoder(field(data, "decoder"));
  added_ = std::make_unique<AddedVocabulary>(field(data, "added_tokens"), normalizer_.get());
  // Cached once here, after the pre-tokenizer exists; without a pre-tokenizer it is false and the
  // model maps characters.
  byteLevel_ = preTokenizer_ && preTokenizer_->byteLevel();

  cleanUpTokenizationSpaces_ = flag(config, "clean_up_tokenization_spaces", true);
  bosToken_ = configToken(config, "bos_token");
  eosToken_ = configToken(config, "eos_token");
  unknownToken_ = configToken(config, "unk_token");
  chatTemplate_ = chatTemplateOf(config);
}

std::vector<TokenId> PretrainedTokenizer::encode(std::string_view text, bool addSpecialTokens) const {
  // Declared outside the branch because `text` may become a view of it and is read until the end
  // of the call. All segment ranges refer to the repaired text.
  std::string repaired;
  if (!foundation::isValidUtf8(text)) {
    repaired = foundation::repairUtf8(text);
    text = repaired;
  }
  EncodeState state;
  std::vector<TextSegment> segments;
  // This first pass, with false, runs on text that has not been normalised; encodeStretch makes
  // the second pass, with true, on the normalised text. A segment's token is an index into
  // added_->tokens(), not an id, and a negative one marks ordinary text.
  added_->split(text, false, segments);
  for (const TextSegment& segment : segments) {
    if (segment.token >= 0)
      state.ids.push_back(added_->tokens()[static_cast<std::size_t>(segment.token)].id);
    else
      encodeStretch(std::string(text.substr(segment.range.begin, segment.range.end - segment.range.begin)),
                    segment.range.begin == 0, state);
  }
  if (addSpecialTokens && postProcessor_) postProcessor_->addSpecialTokens(state.ids);
  // std::move is needed because a member of a local object is not moved implicitly on return;
  // without it the ids would be copied.
  return std::move(state.ids);
}

// Normalises first and then looks for added tokens, so the ranges found here index the normalised
// text. A piece counts as text start only if the stretch did and the piece begins at 0; one that
// follows an added token does not.
void PretrainedTokenizer::encodeStretch(std::string text, bool atTextStart, EncodeState& state) const {
  if (normalizer_) normalizer_->normalize(text);
  if (!added_->hasNormalizedTokens()) {
    encodePieces(std::move(text), atTextStart, state);
    return;
  }
  std::vector<TextSegment> segments;
  added_->split(text, true, segments);
  for (const TextSegment& segment : segments) {
    if (segment.token >= 0)
      state.ids.push_back(added_->tokens()[static_cast<std::size_t>(segment.token)].id);
    else
      encodePieces(text.substr(segment.range.begin, segment.range.end - segment.range.begin),
                   atTextStart && segment.range.begin == 0, state);
  }
}

void PretrainedTokenizer::encodePieces(std::string text, bool atTextStart, EncodeState& state) const {
  // Nothing is left to encode when, for example, the normalizer removed the whole stretch.
  if (text.empty()) return;
  PreTokens& pre = state.preTokens;
  pre.text = std::move(text);
  // The pre-tokenizer starts from one piece that covers everything; without a pre-tokenizer, that
  // piece goes to the model whole.
  pre.pieces.assign(1, Range{0, pre.text.size()});
  if (preTokenizer_) preTokenizer_->apply(pre, atTextStart);
  // The view is taken only after apply, which may rewrite pre.text and would leave an earlier view
  // dangling.
  const std::string_view all = pre.text;
  for (const Range& piece : pre.pieces)
    model_->encode(all.substr(piece.begin, piece.end - piece.begin), byteLevel_, state.scratch, state.ids);
}

std::string PretrainedTokenizer::decode(std::span<const TokenId> ids, bool skipSpecialTokens) const {
  std::vector<std::string> tokens;
  tokens.reserve(ids.size());
  for (TokenId id : ids) {
    // Added tokens are looked up before the model, so they win when both know an id. A skipped
    // special token still takes this branch and does not fall through to the model's entry.
    if (const AddedToken* added = added_->find(id)) {
      if (!(skipSpecialTokens && added->special)) tokens.push_back(added->content);
    } else if (const std::string* token = model_->idToToken(id)) {
      tokens.push_back(*token);
    }
    // An id the tokenizer does not know gives no text.
  }
  std::string text;
  if (decoder_) {
    // The decoder rewrites the list of tokens in place, so the results are joined without
    // separators. With no decoder, tokens are joined by single spaces: "a", "b" gives "a b".
    decoder_->decode(tokens);
    for (const std::string& token : tokens) text += token;
  } else {
    for (std::size_t i = 0; i < tokens.size(); ++i) text += (i > 0 ? " " : "") + tokens[i];
  }
  return cleanUpTokenizationSpaces_ ? cleanUpTokenizationSpaces(std::move(text)) : text;
}

// Uses the same precedence as decode, added tokens before the model, and so does idToToken, so
// that lookups in both directions agree with the text decode gives.
std::optional<TokenId> PretrainedTokenizer::tokenToId(std::string_view token) const {
  if (const AddedToken* added = added_->find(token)) return added->id;
  return model_->tokenToId(token);
}

std::optional<std::string> PretrainedTokenizer::idToToken(TokenId id) const {
  if (const AddedToken* added = added_->find(id)) return added->content;
  if (const std::string* token = model_->idToToken(id)) return *token;
  return std::nullopt;
}

std::vector<TokenId> PretrainedTokenizer::applyChatTemplate(const std::vector<ChatMessage>& messages,
                                                            const Json& extraContext) const {
  // The template is optional at construction, so its absence is reported only when a chat prompt
  // is asked for. It is also parsed on each call.
  if (!chatTemplate_) throw TokenizerError("The model's tokenizer configuration has no chat template.");
  Json list = Json::array();
  for (const ChatMessage& message : messages) list.push_back({{"role", message.role}, {"content", message.content}});
  Json context = {{"messages", std::move(list)}, {"add_generation_prompt", true}};
  if (bosToken_) context["bos_token"] = *bosToken_;
  if (eosToken_) context["eos_token"] = *eosToken_;
  // Copied last, so the caller's values replace the defaults: {"add_generation_prompt": false}
  // turns off the true set above. Anything but an object, such as null, is ignored.
  if (extraContext.is_object())
    for (const auto& [key, value] : extraContext.items()) context[key] = value;
  const std::string prompt = ChatTemplate::parse(*chatTemplate_).render(context);
  // Passes false because the template itself writes the special tokens it wants; the
  // post-processor would add its own on top. Those written in the prompt are still recognised by
  // the added-token split.
  return encode(prompt, false);
}

}  // namespace tokenizer

std::shared_ptr<const Tokenizer> makePretrainedTokenizer(const Json& config, const Json& data) {
  return std::make_shared<tokenizer::PretrainedTokenizer>(config, data);
}

}  // namespace tovrin::lm
