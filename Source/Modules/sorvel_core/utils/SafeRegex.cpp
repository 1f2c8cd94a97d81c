#include "SafeRegex.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <pthread.h>

namespace sorvel
{

namespace
{
    std::atomic<int> safeRegexOutstandingWorkers { 0 };

    // libstdc++'s matcher recurses per input character; 4096 characters can
    // need far more than a default 8 MiB stack, and an overflow is a SIGSEGV
    // nothing can catch. The memory is only reserved, not touched.
    constexpr size_t safeRegexWorkerStackBytes = 256u * 1024u * 1024u;

    using SafeRegexChars = std::vector<juce::juce_wchar>;

    SafeRegexChars safeRegexCharsOf (const juce::String& text)
    {
        SafeRegexChars chars;
        for (auto p = text.getCharPointer(); ! p.isEmpty();)
            chars.push_back (p.getAndAdvance());
        return chars;
    }

    bool safeRegexIsEscaped (const SafeRegexChars& c, size_t i)
    {
        size_t slashes = 0;
        while (i > slashes && c[i - slashes - 1] == '\\')
            ++slashes;
        return (slashes % 2) == 1;
    }

    /** End index (exclusive) of a bounded repetition "{n}", "{n,}", "{n,m}" starting at i, or 0. */
    size_t safeRegexBoundedRepetitionEnd (const SafeRegexChars& c, size_t i)
    {
        size_t j = i + 1;
        const auto digitsFrom = j;
        while (j < c.size() && c[j] >= '0' && c[j] <= '9') ++j;
        if (j == digitsFrom) return 0;
        if (j < c.size() && c[j] == ',')
        {
            ++j;
            while (j < c.size() && c[j] >= '0' && c[j] <= '9') ++j;
        }
        return (j < c.size() && c[j] == '}') ? j + 1 : 0;
    }

    bool safeRegexIsQuantifier (const SafeRegexChars& c, size_t i)
    {
        if (i >= c.size() || safeRegexIsEscaped (c, i))
            return false;

        const auto ch = c[i];
        if (ch == '*' || ch == '+') return true;
        if (ch == '{') return safeRegexBoundedRepetitionEnd (c, i) != 0;
        if (ch != '?') return false;
        if (i == 0) return true;

        const auto prev = c[i - 1];
        if (safeRegexIsEscaped (c, i - 1)) return true;
        if (prev == '(') return false;
        if (prev == '*' || prev == '+' || prev == '?') return false;

        if (prev == '}')
        {
            // A "}" that closes an unescaped bounded repetition makes this "?" lazy.
            for (size_t k = i - 1; k-- > 0;)
            {
                if (c[k] == '{')
                {
                    if (! safeRegexIsEscaped (c, k) && safeRegexBoundedRepetitionEnd (c, k) == i)
                        return false;
                    break;
                }
            }
        }
        return true;
    }

    /** Walks the pattern once, calling visit (index, insideClass) for every
        character that is not escaped; class brackets are reported as outside. */
    template <typename Visit>
    void safeRegexWalk (const SafeRegexChars& c, Visit&& visit)
    {
        bool inClass = false;
        for (size_t i = 0; i < c.size(); ++i)
        {
            if (safeRegexIsEscaped (c, i)) continue;
            if (! inClass && c[i] == '[') { inClass = true; continue; }
            if (inClass) { if (c[i] == ']') inClass = false; continue; }
            if (! visit (i)) return;
        }
    }

    std::vector<bool> safeRegexOutsideClassMask (const SafeRegexChars& c)
    {
        std::vector<bool> mask (c.size(), false);
        safeRegexWalk (c, [&] (size_t i) { mask[i] = true; return true; });
        return mask;
    }

    juce::String safeRegexCheckShape (const juce::String& pattern)
    {
        const auto c = safeRegexCharsOf (pattern);
        const auto live = safeRegexOutsideClassMask (c); // unescaped and outside classes

        // 1. Backreferences and nested quantifiers.
        int backreferences = 0;
        for (size_t i = 0; i < c.size(); ++i)
        {
            if (c[i] == '\\' && ! safeRegexIsEscaped (c, i) && i + 1 < c.size() && c[i + 1] >= '0' && c[i + 1] <= '9')
                if (++backreferences > SafeRegex::maxBackreferences)
                    return "Pattern contains too many backreferences (max " + juce::String (SafeRegex::maxBackreferences) + ")";

            if (live[i] && c[i] == '(')
            {
                int depth = 0;
                size_t close = 0;
                for (size_t j = i; j < c.size(); ++j)
                {
                    if (! live[j]) continue;
                    if (c[j] == '(') ++depth;
                    else if (c[j] == ')' && --depth == 0) { close = j; break; }
                }

                if (close != 0 && safeRegexIsQuantifier (c, close + 1))
                    for (size_t j = i + 1; j < close; ++j)
                        if (live[j] && safeRegexIsQuantifier (c, j))
                            return "Pattern contains nested quantifiers that could cause catastrophic backtracking";
            }
        }

        // 2. Alternations.
        int alternations = 0;
        for (size_t i = 0; i < c.size(); ++i)
            if (live[i] && c[i] == '|' && ++alternations > SafeRegex::maxAlternations)
                return "Pattern contains too many alternations (max " + juce::String (SafeRegex::maxAlternations) + ")";

        // 3. Two unbounded wildcards at the top level.
        auto isUnboundedWildcard = [&] (size_t i)
        {
            return live[i] && c[i] == '.' && i + 1 < c.size() && (c[i + 1] == '*' || c[i + 1] == '+');
        };
        int depth = 0;
        for (size_t i = 0; i < c.size(); ++i)
        {
            if (live[i] && c[i] == '(') { ++depth; continue; }
            if (live[i] && c[i] == ')') { if (depth > 0) --depth; continue; }
            if (depth == 0 && isUnboundedWildcard (i))
            {
                for (size_t j = i + 2; j < c.size(); ++j)
                {
                    if (live[j] && c[j] == '(') break;
                    if (isUnboundedWildcard (j))
                        return "Pattern contains multiple unbounded wildcards (.*/.+) which may cause excessive backtracking";
                }
            }
        }

        // 4. Group nesting depth.
        int maxDepth = 0;
        depth = 0;
        for (size_t i = 0; i < c.size(); ++i)
        {
            if (! live[i]) continue;
            if (c[i] == '(') maxDepth = std::max (maxDepth, ++depth);
            else if (c[i] == ')' && depth > 0) --depth;
        }
        if (maxDepth > SafeRegex::maxNestingDepth)
            return "Pattern rejected: nesting depth " + juce::String (maxDepth) + " exceeds maximum of " + juce::String (SafeRegex::maxNestingDepth);

        return {};
    }

    juce::String safeRegexCheckAll (const juce::String& pattern, std::shared_ptr<const std::regex>* compiled)
    {
        if (pattern.isEmpty())
            return "Pattern is empty";
        if (pattern.length() > SafeRegex::maxPatternLength)
            return "Pattern exceeds maximum length of " + juce::String (SafeRegex::maxPatternLength) + " characters";

        if (auto shape = safeRegexCheckShape (pattern); shape.isNotEmpty())
            return shape;

        try
        {
            auto expression = std::make_shared<const std::regex> (pattern.toStdString(), std::regex::ECMAScript);
            if (compiled != nullptr)
                *compiled = std::move (expression);
        }
        catch (const std::regex_error& e)
        {
            return juce::String ("Regex compilation error: ") + e.what();
        }
        return {};
    }

    SafeRegexResult safeRegexClean (const juce::String& text, const juce::String& fallback, int count)
    {
        juce::StringArray notes;
        auto s = text;

        if (s.containsChar ('/') || s.containsChar ('\\') || s.contains (".."))
        {
            s = s.replace ("..", {}).removeCharacters ("/\\");
            notes.add ("Stripped path separators or traversal patterns");
        }

        if (auto cleaned = s.removeCharacters ("<>\"|?*:"); cleaned != s)
        {
            s = cleaned;
            notes.add ("Stripped filesystem-invalid characters");
        }

        juce::String withoutControl;
        for (auto p = s.getCharPointer(); ! p.isEmpty();)
        {
            const auto ch = p.getAndAdvance();
            if (ch >= 0x20 || ch == '\t')
                withoutControl += juce::String::charToString (ch);
        }
        if (withoutControl != s)
        {
            s = withoutControl;
            notes.add ("Stripped control characters");
        }

        if (s.isEmpty())
        {
            s = fallback;
            notes.add ("Result was empty -- kept original filename");
        }

        if (s.length() > SafeRegex::maxResultLength)
        {
            s = s.substring (0, SafeRegex::maxResultLength);
            notes.add ("Truncated to " + juce::String (SafeRegex::maxResultLength) + " characters");
        }

        SafeRegexResult r;
        r.result = s;
        r.replacementCount = count;
        r.wasSanitized = ! notes.isEmpty();
        r.sanitizeReason = notes.joinIntoString ("; ");
        return r;
    }

    SafeRegexResult safeRegexFailure (const juce::String& input, const juce::String& error)
    {
        SafeRegexResult r;
        r.result = input;
        r.error = error;
        return r;
    }

    SafeRegexResult safeRegexInputTooLong (const juce::String& input)
    {
        SafeRegexResult r;
        r.result = input;
        r.wasSanitized = true;
        r.sanitizeReason = "Input exceeds maximum length of " + juce::String (SafeRegex::maxInputLength);
        return r;
    }

    /** Shared by the caller and its worker, so a worker that outlives a
        timed-out caller still writes into live memory. */
    struct SafeRegexJob
    {
        std::string input, replacement;
        std::shared_ptr<const std::regex> expression;

        std::mutex lock;
        std::condition_variable finished;
        bool done = false, succeeded = false;
        std::string result, error;
        int count = 0;
    };

    void safeRegexRunJob (SafeRegexJob& job)
    {
        std::string result, error;
        int count = 0;
        bool ok = false;

        try
        {
            const auto& re = *job.expression;
            for (auto it = std::sregex_iterator (job.input.begin(), job.input.end(), re); it != std::sregex_iterator(); ++it)
                ++count;
            result = std::regex_replace (job.input, re, job.replacement);
            ok = true;
        }
        catch (const std::exception& e) { error = e.what(); }
        catch (...) { error = "unknown regex execution error"; }

        {
            std::lock_guard<std::mutex> g (job.lock);
            job.result = std::move (result);
            job.error = std::move (error);
            job.count = count;
            job.succeeded = ok;
            job.done = true;
        }
        job.finished.notify_all();
    }

    void* safeRegexWorkerEntry (void* arg)
    {
        std::unique_ptr<std::shared_ptr<SafeRegexJob>> holder (static_cast<std::shared_ptr<SafeRegexJob>*> (arg));
        safeRegexRunJob (**holder);
        holder.reset();
        safeRegexOutstandingWorkers.fetch_sub (1);
        return nullptr;
    }
} // namespace

juce::String SafeRegex::checkPatternShape (const juce::String& p) { return safeRegexCheckShape (p); }

std::optional<SafeRegex> SafeRegex::compile (const juce::String& p, juce::String& error)
{
    std::shared_ptr<const std::regex> compiled;
    error = safeRegexCheckAll (p, &compiled);
    if (error.isNotEmpty())
        return std::nullopt;

    SafeRegex regex;
    regex.expression = std::move (compiled);
    regex.pattern = p;
    return regex;
}

juce::String SafeRegex::validate (const juce::String& p)
{
    return safeRegexCheckAll (p, nullptr);
}

int SafeRegex::getOutstandingWorkerCount() noexcept
{
    return safeRegexOutstandingWorkers.load();
}

SafeRegexResult SafeRegex::replaceAll (const juce::String& input, const juce::String& replacement)
{
    if (input.length() > maxInputLength)
        return safeRegexInputTooLong (input);

    if (timedOut)
        return safeRegexFailure (input, "Regex execution previously timed out (catastrophic backtracking); pattern skipped: " + pattern);

    if (safeRegexOutstandingWorkers.fetch_add (1) + 1 > maxOutstandingWorkers)
    {
        safeRegexOutstandingWorkers.fetch_sub (1);
        return safeRegexFailure (input, "Regex execution refused: too many concurrent execution workers outstanding (cap "
                                            + juce::String (maxOutstandingWorkers) + "): " + pattern);
    }

    auto job = std::make_shared<SafeRegexJob>();
    job->input = input.toStdString();
    job->replacement = replacement.toStdString();
    job->expression = expression;

    pthread_attr_t attr;
    pthread_attr_init (&attr);
    pthread_attr_setstacksize (&attr, safeRegexWorkerStackBytes);
    auto* handOver = new std::shared_ptr<SafeRegexJob> (job);
    pthread_t thread {};
    const bool started = pthread_create (&thread, &attr, safeRegexWorkerEntry, handOver) == 0;
    pthread_attr_destroy (&attr);

    if (! started)
    {
        delete handOver;
        safeRegexOutstandingWorkers.fetch_sub (1);
        return safeRegexFailure (input, "Regex execution failed to start worker thread: " + pattern);
    }

    bool done = false;
    {
        std::unique_lock<std::mutex> g (job->lock);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (std::max (0, timeoutMs));
        done = job->finished.wait_until (g, deadline, [&] { return job->done; });
    }

    if (! done)
    {
        // The match cannot be interrupted; the worker keeps its slot until it ends.
        pthread_detach (thread);
        timedOut = true;
        return safeRegexFailure (input, "Regex execution exceeded " + juce::String (timeoutMs)
                                            + "ms (possible catastrophic backtracking): " + pattern);
    }

    pthread_join (thread, nullptr);

    if (! job->succeeded)
        return safeRegexFailure (input, "Regex execution error: " + juce::String (job->error));

    return safeRegexClean (juce::String::fromUTF8 (job->result.data(), (int) job->result.size()), input, job->count);
}

SafeRegexResult SafeRegex::literalReplaceAll (const juce::String& input, const juce::String& find, const juce::String& replacement)
{
    if (input.length() > maxInputLength)
        return safeRegexInputTooLong (input);

    if (find.isEmpty())
        return safeRegexClean (input, input, 0);

    int count = 0;
    juce::String out;
    int from = 0;
    for (int at = input.indexOf (find); at >= 0; at = input.indexOf (from, find))
    {
        out += input.substring (from, at) + replacement;
        from = at + find.length();
        ++count;
    }
    out += input.substring (from);
    return safeRegexClean (out, input, count);
}

} // namespace sorvel
