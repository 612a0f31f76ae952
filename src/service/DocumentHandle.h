#pragma once

// A model's document as the window and everything in it that talks to the plug-in sees it. The
// service owns each model's document through the handle it gives out; when a restarted plug-in
// takes the model over, the service puts the new connection's document in, and every holder speaks
// to the new plug-in from its next call on. Once the model is closed, the handle holds a document
// with no plug-in, which answers every question with its default and sends nothing. A handle never
// dangles: holders keep the handle, never the document it yields.

#include <memory>

class LRDocument;
class ModelWindows;

class DocumentHandle {
public:
    DocumentHandle() = default;
    // A handle of its own for a document made outside the service (tests, tools).
    DocumentHandle(std::shared_ptr<LRDocument> document);  // NOLINT(google-explicit-constructor)

    // The model's current document; null only for a default-constructed handle.
    LRDocument* get() const;
    LRDocument* operator->() const;
    LRDocument& operator*() const { return *operator->(); }
    explicit operator bool() const { return get() != nullptr; }
    bool operator==(const DocumentHandle& other) const { return slot_ == other.slot_; }

private:
    friend class ModelWindows;
    struct Slot;

    // The restarted plug-in's document replaces the current one; the old one goes once control is
    // back in the event loop, so that a call running on it returns first.
    void replace(std::shared_ptr<LRDocument> document) const;
    // The model is closed: the document goes (as in replace), a disconnected stand-in stays.
    void release() const;

    std::shared_ptr<Slot> slot_;
};
