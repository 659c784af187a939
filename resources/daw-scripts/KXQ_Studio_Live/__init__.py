# KXQ Studio's Ableton Live adapter (a control surface script).


def create_instance(c_instance):
    from .KXQStudioLive import KXQStudioLive
    return KXQStudioLive(c_instance)
