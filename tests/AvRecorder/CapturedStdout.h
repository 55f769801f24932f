#pragma once

#include <QString>
#include <QStringList>

#include <cstdio>
#include <unistd.h>

// Catches what the presenter code prints on standard output (its low-level
// log lines) from construction until the first take(), which restores the
// real standard output; take() gives the text back each time it is called. Keep the scope to the calls under test:
// the test framework writes to standard output too.
class CapturedStdout {
public:
    CapturedStdout()
    {
        std::fflush(stdout);
        m_file = std::tmpfile();
        m_saved = dup(STDOUT_FILENO);
        if (m_file && m_saved >= 0)
            dup2(fileno(m_file), STDOUT_FILENO);
    }
    ~CapturedStdout()
    {
        restore();
        if (m_file)
            std::fclose(m_file);
    }
    CapturedStdout(const CapturedStdout &) = delete;
    CapturedStdout &operator=(const CapturedStdout &) = delete;

    QString take()
    {
        restore();
        QByteArray text;
        if (m_file) {
            std::rewind(m_file);
            char buffer[4096];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0)
                text.append(buffer, int(n));
        }
        return QString::fromUtf8(text);
    }

    // Whether one of the lines is the presenter code's log line
    // "[<source>, line:<n>, func:<function>] <message>"; stops catching.
    bool hasLogLine(const QString &source, const QString &function, const QString &message)
    {
        const QString head = QStringLiteral("[%1, line:").arg(source);
        const QString tail = QStringLiteral(", func:%1] %2").arg(function, message);
        for (const QString &line : take().split(QLatin1Char('\n'))) {
            if (!line.startsWith(head) || !line.endsWith(tail))
                continue;
            bool number = false;
            line.mid(head.size(), line.size() - head.size() - tail.size()).toInt(&number);
            if (number)
                return true;
        }
        return false;
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stdout);
        dup2(m_saved, STDOUT_FILENO);
        close(m_saved);
        m_saved = -1;
    }

    std::FILE *m_file = nullptr;
    int m_saved = -1;
};
