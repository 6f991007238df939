'''polkitd stand-in that decides by the caller's uid and the action

A python3-dbusmock template (python3 -m dbusmock --system --template
polkitd-by-uid.py). CheckAuthorization looks up the uid of the subject's
system-bus-name on the bus and grants the actions set for that uid with
SetAllowed(uid, actions), or with the template's parameter
{"allowed": {"UID": [actions]}} from its start; everything else is refused. SetHang(uid, true)
holds that uid's checks unanswered (others are answered meanwhile) until
SetHang(uid, false). CancelCheckAuthorization ends a held check with the
error Cancelled, as polkitd does, and counts it for CancelledChecks(). Every
check is recorded for GetChecks().
'''

import dbus

from dbusmock import MOCK_IFACE

BUS_NAME = 'org.freedesktop.PolicyKit1'
MAIN_OBJ = '/org/freedesktop/PolicyKit1/Authority'
MAIN_IFACE = 'org.freedesktop.PolicyKit1.Authority'
SYSTEM_BUS = True


def load(mock, parameters):
    mock.AddProperties(MAIN_IFACE, dbus.Dictionary({
        'BackendName': 'by-uid',
        'BackendVersion': '1',
        'BackendFeatures': dbus.UInt32(1, variant_level=1),
    }, signature='sv'))
    mock.allowed = {int(uid): [str(action) for action in actions]
                    for uid, actions in parameters.get('allowed', {}).items()}
    mock.hanging = set()
    mock.held = []
    mock.checks = []
    mock.cancelled = 0


def subject_uid(mock, subject):
    kind, details = subject
    if kind != 'system-bus-name':
        return None
    bus = dbus.SystemBus()
    driver = bus.get_object('org.freedesktop.DBus', '/org/freedesktop/DBus')
    return int(driver.GetConnectionUnixUser(details['name'],
                                            dbus_interface='org.freedesktop.DBus'))


@dbus.service.method(MAIN_IFACE, in_signature='(sa{sv})sa{ss}us', out_signature='(bba{ss})',
                     async_callbacks=('ok_cb', 'err_cb'), sender_keyword='sender')
def CheckAuthorization(self, subject, action_id, _details, flags, cancellation_id, ok_cb,
                       err_cb, sender=None):
    uid = subject_uid(self, subject)
    name = str(subject[1].get('name', ''))
    self.checks.append((str(subject[0]), name, dbus.Int64(-1 if uid is None else uid),
                        str(action_id), dbus.UInt32(flags)))
    allowed = uid is not None and str(action_id) in self.allowed.get(uid, [])
    result = (allowed, False, dbus.Dictionary({}, signature='ss'))
    if uid in self.hanging:
        self.held.append((uid, ok_cb, result, (str(sender), str(cancellation_id)), err_cb))
    else:
        ok_cb(result)


@dbus.service.method(MAIN_IFACE, in_signature='s', out_signature='', sender_keyword='sender')
def CancelCheckAuthorization(self, cancellation_id, sender=None):
    '''Ends the held check the same caller started under that id'''
    key = (str(sender), str(cancellation_id))
    for held in [h for h in self.held if cancellation_id and h[3] == key]:
        self.held.remove(held)
        self.cancelled += 1
        held[4](dbus.exceptions.DBusException('The authorization check was cancelled',
                                              name='org.freedesktop.PolicyKit1.Error.Cancelled'))


@dbus.service.method(MOCK_IFACE, in_signature='xas', out_signature='')
def SetAllowed(self, uid, actions):
    '''Sets the actions granted to a uid'''
    self.allowed[int(uid)] = [str(action) for action in actions]


@dbus.service.method(MOCK_IFACE, in_signature='xb', out_signature='')
def SetHang(self, uid, hang):
    '''Holds a uid's checks unanswered, or answers the held ones'''
    if hang:
        self.hanging.add(int(uid))
        return
    self.hanging.discard(int(uid))
    for held in [h for h in self.held if h[0] == int(uid)]:
        self.held.remove(held)
        held[1](held[2])


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='a(ssxsu)')
def GetChecks(self):
    '''The checks so far: subject kind, bus name, uid, action, flags'''
    return dbus.Array(self.checks, signature='(ssxsu)')


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='i')
def HeldChecks(self):
    '''How many checks are held unanswered'''
    return len(self.held)


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='i')
def CancelledChecks(self):
    '''How many held checks were cancelled by their caller'''
    return self.cancelled
