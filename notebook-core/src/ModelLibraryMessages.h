// The model library's own messages, shown to people word for word.
#pragma once

namespace tovrin::notebookcore::messages {

inline constexpr const char* kUnsupportedModel = "Choose a supported local model.";

// The folder check.
inline constexpr const char* kFolderIsLink = "Model folders must not be symbolic links.";
// Thrown when the hidden size or the layer count in config.json is absent or differs from the
// catalog entry.
inline constexpr const char* kWeightsMismatch = "These weights do not match the selected model.";
// Covers an index that exists but has no usable "weight_map": absent, not an object, empty, or
// with a value that is not a string.
inline constexpr const char* kMissingShardIndex = "Missing model shard index.";
// The folder check uses this for a required name that isSafeFileName refuses, such as a shard name
// with a slash.
inline constexpr const char* kUnsafeFilePath = "Unsafe model file path.";
// Ends in a colon and a space because missingFile appends the file's name to it.
inline constexpr const char* kMissingFilePrefix = "Missing or incomplete model file: ";

// Downloads.
inline constexpr const char* kDownloadFailed =
    "The model download could not be completed. Check your connection and retry.";
inline constexpr const char* kInvalidRevision = "Invalid model revision.";
inline constexpr const char* kDownloadIncomplete = "The model download is incomplete.";
inline constexpr const char* kRevisionChanged =
    "The publisher changed this partial download. Remove its download folder from Models and retry.";
inline constexpr const char* kPartialFileMismatch =
    "A partial model file failed verification. Remove its download folder and retry.";
inline constexpr const char* kSizeMismatch = "The downloaded file size does not match. Retry the download.";
inline constexpr const char* kHashMismatch = "Model file verification failed. Retry the download.";

// Import.
inline constexpr const char* kNoExistingModel =
    "No compatible existing MLX files found. Download this model instead.";
// Only a link whose name is that of a model file stops the import; links with other names are
// skipped.
inline constexpr const char* kImportFoundLink = "Import requires model files, not symbolic links.";

}  // namespace tovrin::notebookcore::messages
