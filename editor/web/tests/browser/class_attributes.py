"""class_attributes.py SUBSCHEMA_LDIF CLASS - the attribute names a class must and then may
carry, its superior classes included, one per line: the class first, then its superiors
breadth first, each class once; each attribute once, under its type's first name.

Reads the unwrapped LDIF of the subschema entry as ldapsearch prints it ("objectClasses:"
and "attributeTypes:" lines). The oracle of the editor's directory-attribute dialog."""
import re
import sys


def names(spec):
    spec = spec.strip()
    if spec.startswith("("):
        spec = spec[1:-1]
    return [n.strip().strip("'") for n in re.split(r"\$|\s+", spec) if n.strip()]


def part(word, value):
    found = re.search(r"\s" + word + r"\s+(\([^)]*\)|'[^']*'|\S+)", value)
    return names(found.group(1)) if found else []


classes, first_name = {}, {}
for line in open(sys.argv[1], encoding="utf-8").read().splitlines():
    kind, _, value = line.partition(": ")
    all_names = part("NAME", value)
    if not all_names:
        continue
    if kind == "attributeTypes":
        for name in all_names + [value.split()[1]]:
            first_name[name.lower()] = all_names[0]
    elif kind == "objectClasses":
        for name in all_names:
            classes[name.lower()] = (part("SUP", value), part("MUST", value), part("MAY", value))

order, pending, seen = [], [sys.argv[2]], set()
while pending:
    name = pending.pop(0).lower()
    if name in seen or name not in classes:
        continue
    seen.add(name)
    order.append(classes[name])
    pending += classes[name][0]

out, taken = [], set()
for index in (1, 2):  # every MUST, then every MAY
    for definition in order:
        for name in definition[index]:
            name = first_name.get(name.lower(), name)
            if name.lower() not in taken:
                taken.add(name.lower())
                out.append(name)
print("\n".join(out))
