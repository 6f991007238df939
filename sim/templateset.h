// The enrolled fingers the simulator identifies against, and the template
// files they are stored in.
#pragma once

#include <string>
#include <vector>

namespace goodixsim {

class TemplateSet
{
public:
    struct Template
    {
        std::string finger;
        std::string id;
    };

    // Replaces the set with the template files in the subdirectories of dir,
    // sorted by path so that match indexes are stable.
    void load(const std::string &dir);

    // The index of the first template of finger, or -1.
    int find(const std::string &finger) const;
    const Template &at(int index) const { return m_templates[static_cast<size_t>(index)]; }

    // Writes a template file, replacing one at path.
    static bool store(const std::string &path, const Template &value);

private:
    static bool read(const std::string &path, Template *value);

    std::vector<Template> m_templates;
};

} // namespace goodixsim
