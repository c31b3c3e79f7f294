#include "token/object_labels.h"

#include <map>

namespace {

using LabelTable = std::map<unsigned long, std::string>;

// Each table is made on the first call of its function (once, also when two
// threads get there together) and lives until process exit.
const LabelTable& CertLabelTable() {
    static const LabelTable table{{0, "Cert0"}, {1, "Cert1"}, {2, "Cert2"}};
    return table;
}

const LabelTable& RsaKeyLabelTable() {
    static const LabelTable table{{1, "RSAKey1"}, {2, "RSAKey2"}};
    return table;
}

const LabelTable& Sm2KeyLabelTable() {
    static const LabelTable table{{1, "SM2Key1"}, {2, "SM2Key2"}};
    return table;
}

std::string MakeLabel(const LabelTable& table, const std::string& containerName,
                      unsigned long index, bool amp) {
    std::string label = containerName;
    if (amp) {
        label += '&';
    }
    const auto suffix = table.find(index);
    if (suffix != table.end()) {
        label += suffix->second;
    }
    return label;
}

}  // namespace

std::string MakeCertLabel(const std::string& containerName, unsigned long index, bool amp) {
    return MakeLabel(CertLabelTable(), containerName, index, amp);
}

std::string MakeRsaKeyLabel(const std::string& containerName, unsigned long index, bool amp) {
    return MakeLabel(RsaKeyLabelTable(), containerName, index, amp);
}

std::string MakeSm2KeyLabel(const std::string& containerName, unsigned long index, bool amp) {
    return MakeLabel(Sm2KeyLabelTable(), containerName, index, amp);
}
