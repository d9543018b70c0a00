#include "interpreter/CharProcCache.h"

#include <algorithm>
#include <cstring>

#include "base/Error.h"

long long CharProcBytes::positionAfter(long long touched) const
{
    if (touched < 0 || positions.empty()) {
        return startPos;
    }
    const size_t index = static_cast<size_t>(touched);
    const auto run = std::lower_bound(positions.begin(), positions.end(), index, [](const std::pair<size_t, long long> &r, size_t k) { return r.first < k; });
    return run == positions.end() ? positions.back().second : run->second;
}

const CharProcBytes *CharProcCache::find(Ref ref) const
{
    const auto it = procs.find(key(ref));
    return it == procs.end() ? nullptr : it->second.get();
}

Object CharProcCache::startRecording(const Object &charProc, unsigned long long reportsBefore)
{
    return Object(new CharProcRecorder(charProc, reportsBefore));
}

void CharProcCache::finish(Ref ref, Object &recording)
{
    auto *recorder = static_cast<CharProcRecorder *>(recording.getStream());
    std::unique_ptr<CharProcBytes> record = recorder->take();
    if (!record || procs.count(key(ref)) != 0 || totalBytes + record->bytes.size() > maxTotalBytes) {
        return;
    }
    totalBytes += record->bytes.size();
    procs.emplace(key(ref), std::move(record));
}

Object CharProcCache::replay(const CharProcBytes *bytes)
{
    return Object(new CharProcReplayStream(bytes));
}

CharProcRecorder::CharProcRecorder(const Object &charProc, unsigned long long reportsBeforeA)
    : CharProcStreamBase(charProc.getStream()), record(std::make_unique<CharProcBytes>()), reportsBefore(reportsBeforeA)
{
    record->stream = charProc.copy();
}

std::unique_ptr<CharProcBytes> CharProcRecorder::take()
{
    if (!record || !faithful || !wasReset || !sawEnd || getErrorReportCount() != reportsBefore) {
        return nullptr;
    }
    record->bytes.shrink_to_fit();
    return std::move(record);
}

bool CharProcRecorder::reset()
{
    // A second reset would read the bytes again: the record holds one pass.
    faithful = faithful && !wasReset;
    wasReset = true;
    const bool ok = inner->reset();
    faithful = faithful && ok;
    record->startPos = inner->getPos();
    return ok;
}

// Notes the position once the byte at the current index (or the end, for
// EOF) has been read or looked at.
void CharProcRecorder::touched(int c)
{
    const size_t index = record->bytes.size();
    const long long pos = inner->getPos();
    if (c == EOF) {
        sawEnd = true;
    }
    const long long k = static_cast<long long>(index);
    if (k == maxTouched) {
        // Looking again, or reading what was looked at: the decoder must not
        // have moved.
        faithful = faithful && record->positions.back().second == pos;
        return;
    }
    maxTouched = k;
    if (!record->positions.empty() && record->positions.back().second == pos) {
        record->positions.back().first = index;
    } else {
        record->positions.emplace_back(index, pos);
    }
}

int CharProcRecorder::getChar()
{
    const int c = inner->getChar();
    touched(c);
    if (c != EOF) {
        if (record->bytes.size() >= CharProcCache::maxProcBytes) {
            faithful = false;
        } else {
            record->bytes.push_back(static_cast<unsigned char>(c));
        }
    }
    return c;
}

int CharProcRecorder::lookChar()
{
    const int c = inner->lookChar();
    touched(c);
    return c;
}

// Byte by byte, so that the position after every byte is known; a block read
// of the decoder touches the same bytes.
int CharProcRecorder::getChars(int nChars, unsigned char *buffer)
{
    int n = 0;
    for (int c; n < nChars && (c = getChar()) != EOF;) {
        buffer[n++] = static_cast<unsigned char>(c);
    }
    return n;
}

int CharProcRecorder::getEncodedChar()
{
    faithful = false;
    return inner->getEncodedChar();
}

bool CharProcRecorder::resetEncoded()
{
    faithful = false;
    return inner->resetEncoded();
}

void CharProcRecorder::setPos(long long pos, int dir)
{
    faithful = false;
    inner->setPos(pos, dir);
}

bool CharProcReplayStream::reset()
{
    next = 0;
    maxTouched = -1;
    return true;
}

int CharProcReplayStream::getChar()
{
    touch(static_cast<long long>(next));
    return next < proc->bytes.size() ? proc->bytes[next++] : EOF;
}

int CharProcReplayStream::lookChar()
{
    touch(static_cast<long long>(next));
    return next < proc->bytes.size() ? proc->bytes[next] : EOF;
}

int CharProcReplayStream::getChars(int nChars, unsigned char *buffer)
{
    if (nChars <= 0) {
        return 0;
    }
    const size_t left = proc->bytes.size() - next;
    const size_t n = std::min(left, static_cast<size_t>(nChars));
    // A short read has met the end; a full one touched its last byte.
    touch(static_cast<long long>(n < static_cast<size_t>(nChars) ? proc->bytes.size() : next + n - 1));
    std::memcpy(buffer, proc->bytes.data() + next, n);
    next += n;
    return static_cast<int>(n);
}

void CharProcReplayStream::setPos(long long, int)
{
    // Content is never repositioned; a recording that saw it is not kept.
}
